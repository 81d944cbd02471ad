#include "Core/Asset/AssetSync.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetFiles.h"
#include "Core/Asset/AssetList.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileSystem.h"
#include "Core/StringUtils.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/XFile.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>

namespace yq {

namespace {

constexpr uint16_t kVoxelFileType = 151;
constexpr uint8_t kHeaderRecord = 1;
constexpr uint8_t kChunkRecord = 2;
constexpr uint8_t kEndRecord = 3;
constexpr uint8_t kRequestRecord = 4;
constexpr uint8_t kConfirmRecord = 5;
constexpr uint64_t kChunkRoom = 64;
constexpr int kCompressLevel = 5;
constexpr size_t kSdkPrefixLength = 12; // "Sdk/Tessary/"
constexpr size_t kDescriptorSuffixLength = 10; // ".yqTexture"

// One process-wide limit for the view-only refusal line: a flooding peer gets one line
// every five seconds, never one per header.
std::atomic<int64_t> g_lastViewOnlyRefusalNs{0};
std::atomic<bool> g_viewOnlyRefusalLogged{false};

bool ViewOnlyRefusalLogDue() {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (g_viewOnlyRefusalLogged.load() && now - g_lastViewOnlyRefusalNs.load() < 5'000'000'000LL)
        return false;
    g_lastViewOnlyRefusalNs.store(now);
    g_viewOnlyRefusalLogged.store(true);
    return true;
}

void WriteGuid(XFile& out, const Guid& id) { XFileWrite(out, id); }

Guid ReadGuid(XFile& in) {
    Guid id;
    XFileRead(in, id);
    return id;
}

// A record of `count` ids must fit in the bytes left before anything is reserved.
uint32_t ReadIdCount(XFile& in) {
    const uint32_t count = in.LoadU32();
    if (static_cast<uint64_t>(count) * 16 > in.Remaining())
        XFile::ThrowLoadFailed();
    return count;
}

void WriteIdRecord(std::string& payload, uint8_t kind, const std::vector<Guid>& ids) {
    XFile rec;
    rec.Save(kind);
    rec.Save(static_cast<uint32_t>(ids.size()));
    for (const Guid& id : ids)
        WriteGuid(rec, id);
    payload += rec.Data();
}

// The sidecar record a header carries: the asset's own, with the facts the receiver
// files it under taken from the asset so header, chunks and end agree on the id.
ZmaFile HeaderSidecar(const Asset& asset) {
    ZmaFile record = asset.sidecar;
    record.id = asset.id;
    record.type = asset.type;
    record.name = asset.name;
    if (record.file.empty())
        record.file = StringUtils::GetFileName(asset.relativePath);
    return record;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

AssetSync::AssetSync(bool clientRole) : clientRole_(clientRole) {}

double AssetSync::Now() const { return clock_ ? clock_() : GetAppTime(); }

uint64_t AssetSync::BudgetForDelay(double d) {
    uint64_t value;
    if (std::isnan(d) || d < 0)
        value = kMinimumBudget;
    else if (d < 0.003)
        value = kMaximumBudget;
    else if (d < 0.015)
        value = 524288;
    else if (d < 0.05)
        value = 262144;
    else if (d < 0.12)
        value = 131072;
    else
        value = kMinimumBudget;
    return std::max(kMinimumBudget, std::min(kMaximumBudget, value));
}

// ---- sending ---------------------------------------------------------------------------

void AssetSync::QueueAsset(const AssetPtr& asset, bool highPriority) {
    if (!asset || asset->deleted || asset->type == kVoxelFileType)
        return;
    if (asset->source && asset->source->GetName() == "Client Cache")
        return;
    if (asset == current_ && asset->revision == currentRevision_)
        return;
    std::vector<AssetPtr>& target = highPriority ? priorityQueue_ : sendQueue_;
    std::vector<AssetPtr>& other = highPriority ? sendQueue_ : priorityQueue_;
    if (std::find(target.begin(), target.end(), asset) != target.end())
        return;
    const auto it = std::find(other.begin(), other.end(), asset);
    if (it != other.end()) {
        other.erase(it);
        target.push_back(asset);
        return;
    }
    if (PeerHasRevision(*asset))
        return;
    target.push_back(asset);
}

bool AssetSync::PeerHasRevision(const Asset& asset) const {
    const auto it = sentRevisions_.find(&asset);
    return it != sentRevisions_.end() && !it->second.asset.expired() && it->second.revision == asset.revision;
}

void AssetSync::MarkAssetKnown(const AssetPtr& asset) {
    if (!asset)
        return;
    sentRevisions_[asset.get()] = KnownRevision{asset, asset->revision};
}

void AssetSync::RequestThumbnail(const Guid& id) {
    if (id.IsNil() || thumbnailsAskedFor_.count(id))
        return;
    if (requestsToSend_.size() >= kMaxRequestsToSend || thumbnailsAskedFor_.size() >= kMaxRequestedThumbnails) {
        YQ_LOG_WARN("AssetSync: thumbnail request for {} dropped, {} requests are already kept", id.ToString(),
                    thumbnailsAskedFor_.size());
        return;
    }
    thumbnailsAskedFor_[id] = true;
    requestsToSend_.push_back(id);
}

void AssetSync::AddRequest(const Guid& id) {
    if (id.IsNil() || requestedThumbnails_.count(id))
        return;
    if (requestedThumbnails_.size() >= kMaxRequestedThumbnails) {
        YQ_LOG_WARN("AssetSync: thumbnail request for {} dropped, {} requests are already kept", id.ToString(),
                    requestedThumbnails_.size());
        return;
    }
    requestedThumbnails_[id];
}

void AssetSync::ClearCurrent() {
    current_.reset();
    currentRevision_ = 0;
    std::string().swap(currentPayload_);
    currentCompressed_ = false;
    currentSent_ = 0;
    currentHeaderSent_ = false;
}

bool AssetSync::StartNextSend() {
    for (;;) {
        AssetPtr asset;
        if (!priorityQueue_.empty()) {
            asset = priorityQueue_.front();
            priorityQueue_.erase(priorityQueue_.begin());
        } else if (!sendQueue_.empty()) {
            asset = sendQueue_.front();
            sendQueue_.erase(sendQueue_.begin());
        } else {
            return false;
        }
        if (!asset || asset->deleted || !asset->source)
            continue;
        std::string bytes;
        // Bytes read only for sending are not kept in the asset: a long queue of large
        // files would otherwise stay in memory after it went out.
        const bool hadFileData = !asset->fileData.empty();
        const bool read = asset->GetFileData(bytes);
        if (!hadFileData)
            asset->ReleaseFileData();
        if (!read) {
            YQ_LOG_ERROR("AssetSync: failed to load asset file '{}'", asset->fullPath);
            continue;
        }
        ClearCurrent();
        currentRevision_ = asset->revision;
        if (compressPayloads_ && bytes.size() > 255) {
            XFile raw(std::move(bytes));
            XFile packed;
            if (raw.Compress(packed, kCompressLevel) && packed.Size() < raw.Size()) {
                currentPayload_ = std::move(packed.Data());
                currentCompressed_ = true;
            } else {
                currentPayload_ = std::move(raw.Data());
            }
        } else {
            currentPayload_ = std::move(bytes);
        }
        current_ = std::move(asset);
        return true;
    }
}

std::vector<AssetSync::AssetPtr> AssetSync::ResolveThumbnail(const Guid& id) const {
    AssetPtr texture = Assets::FindThumbnailTexture(id);
    if (!texture || texture->deleted || !texture->source)
        return {};
    AssetPtr image;
    if (texture->relativePath.size() > kDescriptorSuffixLength) {
        const std::string imagePath =
            texture->relativePath.substr(0, texture->relativePath.size() - kDescriptorSuffixLength);
        AssetPtr found = texture->source->FindAssetByPath(imagePath);
        if (found && !found->deleted)
            image = std::move(found);
    }
    if (!Assets::IsInSource(texture))
        return {};
    if (image)
        return {image, texture};
    return {texture};
}

void AssetSync::RefreshRequests() {
    if (requestedThumbnails_.empty())
        return;
    const double now = Now();
    if (now < nextRequestRefresh_)
        return;
    nextRequestRefresh_ = now + 0.5;
    for (auto& [id, assets] : requestedThumbnails_) {
        if (assets.size() < 2)
            assets = ResolveThumbnail(id);
        for (const AssetPtr& a : assets)
            QueueAsset(a, true);
    }
}

std::string AssetSync::WrapMessage(const std::string& payload, bool takeSequence) {
    if (payload.empty() && lastSequenceReceived_ == lastAckSent_ && requestsToSend_.empty() &&
        confirmationsToSend_.empty() && !takeSequence)
        return {};
    XFile out;
    out.Save(kVersion);
    out.Save(takeSequence ? ++lastSequenceSent_ : uint64_t{0});
    out.Save(lastSequenceReceived_);
    out.SaveBytes(payload.data(), payload.size());
    lastAckSent_ = lastSequenceReceived_;
    return std::move(out.Data());
}

std::string AssetSync::BuildMessage(uint64_t congestion, double delay) {
    const uint64_t budget = BudgetForDelay(delay);
    std::string payload;
    if (!requestsToSend_.empty()) {
        WriteIdRecord(payload, kRequestRecord, requestsToSend_);
        requestsToSend_.clear();
    }
    if (!confirmationsToSend_.empty()) {
        WriteIdRecord(payload, kConfirmRecord, confirmationsToSend_);
        confirmationsToSend_.clear();
    }
    RefreshRequests();

    bool takeSequence = false;
    if (congestion != 0) {
        window_ = std::max(window_ / 2, kMinimumWindow);
    } else if (lastAckReceived_ == lastSequenceSent_) {
        uint64_t allowance = std::min(budget, 2 * window_);
        window_ = allowance;
        while (allowance > 0 && payload.size() < budget) {
            if (!current_ && !StartNextSend())
                break;
            takeSequence = true;
            XFile rec;
            if (!currentHeaderSent_) {
                rec.Save(kHeaderRecord);
                HeaderSidecar(*current_).XFileWrite(rec);
                rec.SaveString(current_->relativePath);
                rec.SaveString(current_->source ? current_->source->GetName() : std::string());
                rec.Save(currentRevision_);
                rec.Save(static_cast<uint64_t>(currentPayload_.size()));
                rec.Save(static_cast<uint8_t>(currentCompressed_ ? 1 : 0));
                currentHeaderSent_ = true;
            }
            const uint64_t used = payload.size() + rec.Size();
            const uint64_t room = budget > used + kChunkRoom ? budget - used - kChunkRoom : 0;
            const uint64_t left = currentPayload_.size() - currentSent_;
            const uint64_t n = std::min({left, allowance, room});
            if (n > 0) {
                rec.Save(kChunkRecord);
                WriteGuid(rec, current_->id);
                rec.SaveString(std::string_view(currentPayload_).substr(currentSent_, n));
                currentSent_ += n;
                allowance -= n;
            }
            payload += rec.Data();
            if (currentSent_ < currentPayload_.size())
                break;
            XFile end;
            end.Save(kEndRecord);
            WriteGuid(end, current_->id);
            payload += end.Data();
            sentRevisions_[current_.get()] = KnownRevision{current_, currentRevision_};
            SentAssetRecord record;
            record.id = current_->id;
            record.path = current_->relativePath;
            record.sourceName = current_->source ? current_->source->GetName() : std::string();
            record.type = current_->type;
            record.size = currentPayload_.size();
            record.finishTime = Now();
            sentRecords_[record.id] = std::move(record);
            ClearCurrent();
        }
    }
    return WrapMessage(payload, takeSequence);
}

// ---- receiving -------------------------------------------------------------------------

bool AssetSync::IsAcceptableDrop(const IncomingTransfer& t) {
    static constexpr std::string_view kPrefix = ".dropped-assets/";
    std::string path = t.path;
    StringUtils::ToForwardSlashes(path);
    if (path.size() <= kPrefix.size() || path.compare(0, kPrefix.size(), kPrefix) != 0)
        return false;
    const std::string rest = path.substr(kPrefix.size());
    if (rest.find('/') != std::string::npos || rest.find("..") != std::string::npos ||
        rest.find(':') != std::string::npos || rest.find('\0') != std::string::npos)
        return false;
    const size_t dot = rest.rfind('.');
    if (dot == std::string::npos)
        return false;
    static const char* const kImageEndings[] = {"png", "jpg", "jpeg", "webp", "gif", "heic", "heif", "bmp"};
    const std::string ending = Lower(rest.substr(dot + 1));
    if (std::none_of(std::begin(kImageEndings), std::end(kImageEndings),
                     [&](const char* e) { return ending == e; }))
        return false;
    if (t.size < 1 || t.size > kMaxViewOnlySize)
        return false;
    return t.sourceName != "Common Assets";
}

uint64_t AssetSync::BufferedBytes() const {
    uint64_t total = 0;
    for (const auto& [id, t] : incoming_)
        total += t.received.size();
    return total;
}

void AssetSync::ReceiveHeader(XFile& in, int permission) {
    IncomingTransfer t;
    t.sidecar.XFileRead(in);
    in.LoadString(t.path);
    in.LoadString(t.sourceName);
    in.Load(t.revision);
    in.Load(t.size);
    t.compressed = in.Load<uint8_t>() != 0;
    if (t.path.compare(0, kSdkPrefixLength, "Sdk/Tessary/") == 0)
        t.path.erase(0, kSdkPrefixLength);

    if (permission == 2) {
        // accepted below
    } else if (permission == 1 && IsAcceptableDrop(t) && viewOnlyAcceptances_ < kMaxViewOnlyAcceptances) {
        t.viewOnly = true;
        ++viewOnlyAcceptances_;
    } else {
        if (ViewOnlyRefusalLogDue())
            YQ_LOG_WARN("AssetSync: refused '{}' from a view-only peer", t.path);
        return;
    }
    if (t.size > kMaxTransferSize) {
        YQ_LOG_ERROR("AssetSync: refused '{}': it announces {} bytes, more than the limit of {}", t.path, t.size,
                     kMaxTransferSize);
        return;
    }
    const Guid id = t.sidecar.id;
    if (!incoming_.count(id) && incoming_.size() >= kMaxIncomingTransfers) {
        ++refusedHeaders_; // logged once for the message
        return;
    }
    incoming_[id] = std::move(t);
}

void AssetSync::ReceiveChunk(XFile& in) {
    const Guid id = ReadGuid(in);
    std::string bytes;
    in.LoadString(bytes);
    const auto it = incoming_.find(id);
    if (it == incoming_.end())
        return;
    IncomingTransfer& t = it->second;
    if (t.received.size() + bytes.size() > t.size) {
        YQ_LOG_ERROR("AssetSync: asset '{}' sent more than its announced {} bytes, transfer dropped", t.path, t.size);
        incoming_.erase(it);
        return;
    }
    if (BufferedBytes() + bytes.size() > kMaxBufferedBytes) {
        YQ_LOG_ERROR("AssetSync: asset '{}' dropped, transfers from this peer hold more than {} bytes", t.path,
                     kMaxBufferedBytes);
        incoming_.erase(it);
        return;
    }
    t.received += bytes;
}

void AssetSync::ReceiveThumbnailRequests(XFile& in) {
    const uint32_t count = ReadIdCount(in);
    size_t dropped = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Guid id = ReadGuid(in);
        if (id.IsNil() || requestedThumbnails_.count(id))
            continue;
        if (requestedThumbnails_.size() >= kMaxRequestedThumbnails) {
            ++dropped;
            continue;
        }
        std::vector<AssetPtr>& assets = requestedThumbnails_[id];
        assets = ResolveThumbnail(id);
        for (const AssetPtr& a : assets)
            QueueAsset(a, true);
    }
    if (dropped)
        YQ_LOG_WARN("AssetSync: {} thumbnail requests dropped, {} requests of this peer are already kept", dropped,
                    requestedThumbnails_.size());
}

void AssetSync::ReceiveConfirmations(XFile& in) {
    const uint32_t count = ReadIdCount(in);
    size_t dropped = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Guid id = ReadGuid(in);
        if (!peerConfirmations_.count(id) && peerConfirmations_.size() >= kMaxPeerConfirmations) {
            ++dropped;
            continue;
        }
        peerConfirmations_[id] = true;
    }
    if (dropped)
        YQ_LOG_WARN("AssetSync: {} stored confirmations dropped, {} are already kept", dropped,
                    peerConfirmations_.size());
}

bool AssetSync::ApplyRecords(XFile& in, uint64_t sequence, int permission) {
    refusedHeaders_ = 0;
    struct RefusalLine {
        AssetSync& self;
        ~RefusalLine() {
            if (self.refusedHeaders_)
                YQ_LOG_ERROR("AssetSync: refused {} assets, {} transfers from this peer are already in flight",
                             self.refusedHeaders_, self.incoming_.size());
        }
    } refusalLine{*this};
    try {
        while (in.Remaining() > 0) {
            const uint8_t kind = in.Load<uint8_t>();
            if ((kind == kHeaderRecord || kind == kChunkRecord || kind == kEndRecord) && sequence == 0) {
                YQ_LOG_ERROR("AssetSync: bulk record without a sequence");
                return false;
            }
            switch (kind) {
            case kHeaderRecord:
                ReceiveHeader(in, permission);
                break;
            case kChunkRecord:
                ReceiveChunk(in);
                break;
            case kEndRecord: {
                const Guid id = ReadGuid(in);
                const auto it = incoming_.find(id);
                if (it != incoming_.end()) {
                    IncomingTransfer t = std::move(it->second);
                    incoming_.erase(it);
                    FinishReceive(t);
                }
                break;
            }
            case kRequestRecord:
                ReceiveThumbnailRequests(in);
                break;
            case kConfirmRecord:
                ReceiveConfirmations(in);
                break;
            default:
                YQ_LOG_ERROR("AssetSync: unrecognized sync record");
                return false;
            }
        }
    } catch (const std::exception& e) {
        YQ_LOG_ERROR("AssetSync: malformed sync message: {}", e.what());
        return false;
    }
    return true;
}

void AssetSync::ReceiveSyncMessage(XFile& message, int permission) {
    uint16_t version = 0;
    uint64_t sequence = 0;
    uint64_t ack = 0;
    try {
        message.Load(version);
        if (version != kVersion) {
            YQ_LOG_ERROR("AssetSync: unsupported sync message version {}", version);
            return;
        }
        message.Load(sequence);
        message.Load(ack);
    } catch (const std::exception& e) {
        YQ_LOG_ERROR("AssetSync: malformed sync message: {}", e.what());
        return;
    }
    if (ack > lastSequenceSent_ || (sequence != 0 && sequence != lastSequenceReceived_ + 1)) {
        YQ_LOG_ERROR("AssetSync: invalid sequence/ack {}/{}", sequence, ack);
        return;
    }
    // A message that stops part-way keeps what it applied and is acknowledged all the
    // same: left unacknowledged, the sender would wait for it for ever and never send
    // again on a connection whose objects are not reset.
    ApplyRecords(message, sequence, permission);
    if (sequence != 0)
        lastSequenceReceived_ = sequence;
    if (ack > lastAckReceived_)
        lastAckReceived_ = ack;
}

void AssetSync::FinishReceive(IncomingTransfer& t) {
    if (t.received.size() != t.size) {
        YQ_LOG_ERROR("AssetSync: asset '{}' transfer incomplete ({} of {} bytes)", t.path, t.received.size(), t.size);
        return;
    }
    std::string bytes;
    if (t.compressed) {
        // A view-only peer's drop may not grow past its own limit when unpacked.
        const uint64_t cap = t.viewOnly ? kMaxViewOnlySize : kMaxTransferSize;
        XFile packed(std::move(t.received));
        XFile plain;
        if (!packed.Decompress(plain, cap)) {
            YQ_LOG_ERROR("AssetSync: failed to decompress asset '{}'", t.path);
            return;
        }
        bytes = std::move(plain.Data());
    } else {
        bytes = std::move(t.received);
    }
    StoreAsset(t.sourceName, t.path, t.sidecar, bytes, t.viewOnly);
}

std::string AgentKitPathReason(const std::string& path) {
    const std::string lower = Lower(path);
    const std::string first = lower.substr(0, lower.find('/'));
    static const char* const kKitFolders[] = {".claude", ".cursor", "skills"};
    // A file in a kit folder's place would keep the kit from writing it: refused too.
    for (const char* folder : kKitFolders)
        if (first == folder)
            return fmt::format("'{}/' holds the AI agents' settings and skills, written only by this program", folder);
    static const char* const kKitFiles[] = {"korva", "korva.bat", "korva_cli.py", ".mcp.json"};
    for (const char* file : kKitFiles)
        if (lower == file)
            return fmt::format("'{}' is run by AI agents and written only by this program", file);
    // What agents and the editor take as instructions (the workspace file can start
    // tasks when the folder opens).
    static const char* const kInstructionFiles[] = {"agents.md", "claude.md", "korvane.code-workspace"};
    for (const char* file : kInstructionFiles)
        if (lower == file)
            return fmt::format("'{}' instructs AI agents and the editor, written only by this program", file);
    for (const char* file : kAgentHookScripts)
        if (lower == file)
            return fmt::format("'{}' is an AI agent hook script, written only by this program", file);
    return {};
}

void AssetSync::StoreAsset(const std::string& sourceName, const std::string& rawPath, const ZmaFile& sidecar,
                           const std::string& bytes, bool viewOnly) {
    std::string path = rawPath;
    StringUtils::ToForwardSlashes(path);
    // Besides the plain refusals: every component must be a real name (no empty, "."
    // or ".." parts, no NUL), and sidecar files are never assets, so a peer cannot
    // overwrite another asset's sidecar and steal its id.
    if (rawPath.empty() || rawPath.find("..") != std::string::npos || rawPath.find(':') != std::string::npos ||
        rawPath[0] == '/' || rawPath[0] == '\\' || path.find('\0') != std::string::npos ||
        !IsContainedRelativePath(path) || EndsWith(Lower(path), ".zma")) {
        YQ_LOG_ERROR("AssetSync: rejected asset path '{}'", rawPath);
        return;
    }
    if (const std::string reason = AgentKitPathReason(path); !reason.empty()) {
        YQ_LOG_ERROR("AssetSync: rejected asset path '{}': {}", rawPath, reason);
        return;
    }

    AssetSource* source = nullptr;
    if (sourceName == "Common Assets")
        source = Assets::GetSource(clientRole_ ? "Common Assets-Client" : "Common Assets");
    if (!source)
        source = Assets::GetSource(clientRole_ ? "Tessary-Client" : "Tessary-Server");
    if (!source && !clientRole_) {
        source = Assets::GetSource("App Data");
        if (source)
            path = "Sdk/Tessary/" + path;
    }
    if (!source) {
        YQ_LOG_ERROR("AssetSync: no asset source to store received asset '{}' from source '{}'", rawPath,
                     sourceName);
        return;
    }

    const std::string fullPath = source->GetRoot() + path;
    const std::string sidecarPath = fullPath + ".zma";
    if (!source->IsInsideRoot(fullPath) || !source->IsInsideRoot(sidecarPath)) {
        YQ_LOG_ERROR("AssetSync: rejected asset path '{}'", rawPath);
        return;
    }

    const Guid id = sidecar.id;
    if (!id.IsNil()) {
        AssetPtr holder = source->FindAsset(id);
        if (holder && !holder->deleted && viewOnly) {
            YQ_LOG_WARN("AssetSync: refused '{}' from a view-only peer: its id belongs to '{}'", path,
                        holder->relativePath);
            return;
        }
        if (holder && !holder->deleted && holder->relativePath != path) {
            if (clientRole_) {
                YQ_LOG_INFO("AssetSync: asset '{}' moved to '{}' on the server, removing the stale copy",
                            holder->relativePath, path);
                const std::string oldFull = holder->fullPath;
                Assets::DeletePath(oldFull);
                if (source->IsInsideRoot(oldFull + ".zma"))
                    FileSystem::Remove(FilePath::FromUtf8(oldFull + ".zma"));
            } else {
                YQ_LOG_WARN("AssetSync: received '{}' with the id of '{}', keeping the existing file", path,
                            holder->relativePath);
            }
        }
    }

    AssetPtr asset;
    const FilePath fp = FilePath::FromUtf8(fullPath);
    std::string existing;
    const bool same = FileSystem::IsFile(fp) &&
                      FileSystem::GetFileSize(fp) == static_cast<int64_t>(bytes.size()) &&
                      ReadAssetFolderFile(fullPath, existing) && existing == bytes;
    if (same) {
        if (sidecar.IsValid())
            sidecar.WriteToFile(sidecarPath, false, true);
        asset = source->FindAssetByPath(path);
        if (!asset)
            asset = Assets::UpdateAssetByFile(fullPath, 1, "", Guid(), false);
    } else {
        // Missing folders are made by the writes, inside the source's folder only.
        // The sidecar goes first, so the source reads it when the file is reported and
        // the asset keeps the sender's id.
        if (sidecar.IsValid())
            sidecar.WriteToFile(sidecarPath, false, true);
        if (!Assets::WriteBinaryFile(fullPath, bytes, &asset)) {
            YQ_LOG_ERROR("AssetSync: failed to write asset file '{}'", fullPath);
            return;
        }
    }
    if (!asset)
        return;
    asset->CheckSidecar();
    if (clientRole_ && !id.IsNil() && asset->id == id)
        confirmationsToSend_.push_back(id);
    if (storedCallback_)
        storedCallback_(asset);
}

// ---- state -----------------------------------------------------------------------------

void AssetSync::Reset() {
    lastSequenceSent_ = 0;
    lastAckReceived_ = 0;
    lastSequenceReceived_ = 0;
    lastAckSent_ = 0;
    incoming_.clear();
    sentRevisions_.clear();
    sentRecords_.clear();
    requestsToSend_.clear();
    confirmationsToSend_.clear();
    thumbnailsAskedFor_.clear();
    peerConfirmations_.clear();
    currentSent_ = 0;
    currentHeaderSent_ = false;
}

bool AssetSync::IsBusy() const {
    return current_ || !sendQueue_.empty() || !priorityQueue_.empty() || lastAckReceived_ != lastSequenceSent_;
}

void AssetSync::GetStatus(std::vector<AssetSyncStatusEntry>& out) const {
    out.clear();
    std::unordered_map<Guid, bool, GuidHash> listed;
    uint32_t position = 0;
    auto queued = [&](const std::vector<AssetPtr>& queue, bool high) {
        for (const AssetPtr& a : queue) {
            AssetSyncStatusEntry e;
            e.state = AssetSyncStatusEntry::Queued;
            e.position = ++position;
            e.highPriority = high;
            e.id = a->id;
            e.path = a->relativePath;
            e.type = a->type;
            if (a->source) {
                e.sourceName = a->source->GetName();
                const int64_t size = FileSystem::GetFileSize(FilePath::FromUtf8(a->fullPath));
                e.size = size > 0 ? static_cast<uint64_t>(size) : 0;
            }
            listed[e.id] = true;
            out.push_back(std::move(e));
        }
    };
    queued(priorityQueue_, true);
    queued(sendQueue_, false);
    if (current_) {
        AssetSyncStatusEntry e;
        e.state = AssetSyncStatusEntry::Sending;
        e.id = current_->id;
        e.path = current_->relativePath;
        e.type = current_->type;
        if (current_->source)
            e.sourceName = current_->source->GetName();
        e.size = currentPayload_.size();
        e.progress = currentPayload_.empty()
                         ? 0.0f
                         : static_cast<float>(static_cast<double>(currentSent_) /
                                              static_cast<double>(currentPayload_.size()));
        listed[e.id] = true;
        out.push_back(std::move(e));
    }
    const double now = Now();
    for (const auto& [id, r] : sentRecords_) {
        if (listed.count(id))
            continue;
        AssetSyncStatusEntry e;
        e.state = peerConfirmations_.count(id) ? AssetSyncStatusEntry::Registered : AssetSyncStatusEntry::Sent;
        e.id = id;
        e.path = r.path;
        e.sourceName = r.sourceName;
        e.type = r.type;
        e.size = r.size;
        e.age = now - r.finishTime;
        out.push_back(std::move(e));
    }
}

} // namespace yq
