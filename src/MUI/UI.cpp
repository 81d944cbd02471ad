#include "MUI/UITypes.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Guid.h"
#include "Core/Thread/Logging.h"

namespace yq::ui {

void UI::SetAtlas(std::shared_ptr<Atlas> atlas) {
    atlas_ = std::move(atlas);
    solidGlyph_ = frameHighlightGlyph_ = nullptr;
    for (UIFont& f : fonts_) {
        f.glyphs.clear();
        f.byCodePoint.clear();
    }
    if (!atlas_)
        return;
    for (UIFont& f : fonts_)
        f.CollectGlyphs(*atlas_);
    solidGlyph_ = atlas_->GetGlyph("solid");
    frameHighlightGlyph_ = atlas_->GetGlyph("framehl");
    for (const auto& w : windows_) {
        w->frame.InvalidateTextLayout();
        w->dirty = true;
    }
}

bool UI::LoadFontsAndAtlas() {
    std::shared_ptr<Asset> asset = Assets::FindAsset(Guid::FromString(Atlas::kAssetId));
    if (asset && !asset->value.HasValue())
        asset->EnsureLoaded();
    if (!asset || asset->value.GetTypeId() != Atlas::kTypeId) {
        YQ_LOG_ERROR("Failed to get atlas resource for UI.");
        return false;
    }
    // Type 317 is held by shared handle.
    const auto* holder = static_cast<const std::shared_ptr<void>*>(asset->value.GetHeapPtr());
    SetAtlas(holder != nullptr ? std::static_pointer_cast<Atlas>(*holder) : nullptr);
    return true;
}

const UIGlyph* UI::GetGlyph(const std::string& name) const { return atlas_ ? atlas_->GetGlyph(name) : nullptr; }

const UIFont* UI::GetFont(FontKind kind) const {
    const UIFont& f = fonts_[kind];
    return atlas_ ? &f : nullptr;
}

bool UI::ApplyStyleIfChanged() {
    if (!style_.config.IsChanged())
        return false;
    style_.LoadFromConfig();
    style_.config.ClearChanged();
    scaledStyle_.ApplyScale(GetScale(), style_);
    for (const auto& w : windows_) {
        w->frame.InvalidateTextLayout();
        w->dirty = true;
    }
    return true;
}

bool UI::Init(const std::string& appDataFolder) {
    appDataFolder_ = appDataFolder;
    style_.SaveToConfig();
    ApplyStyleIfChanged();
    const bool fonts = LoadFontsAndAtlas();
    initialized_ = true;
    shutDown_ = false;
    return fonts;
}

void UI::Update(int width, int height) {
    width_ = width;
    height_ = height;
    ++frames_;
    // A window's script may add or delete windows: the frame walks a copy.
    const std::vector<std::shared_ptr<Window>> windows = windows_;
    for (const auto& w : windows)
        if (w->ui == this && w->visible)
            w->Update();
    for (const auto& w : windows)
        if (w->ui == this)
            w->QueueRemoteVisibility();
}

void UI::Shutdown() {
    EndDrag();
    pressedWidget_.reset();
    drag_ = DragSession();
    const std::vector<std::shared_ptr<Window>> windows = windows_;
    for (const auto& w : windows)
        DestroyWindow(w);
    remoteRequests_.clear();
    remoteRpcs_.clear();
    remoteRpcBytes_ = 0;
    shutDown_ = true;
    hasDockSpace_ = false;
}

} // namespace yq::ui
