#include "Audio/AudioTypes.h"

#include "Audio/AudioOpenAL.h"
#include "Audio/SoundDevice.h"
#include "Core/Asset/Asset.h"
#include "Core/Thread/Logging.h"
#include "Scene/Object.h"
#include "Scene/Transform.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <stdexcept>

namespace yq::audio {

AudioSource::~AudioSource() = default;

float AudioSource::GetMaxDistance() const { return FLT_MAX; }

void AudioSource::SetFollowObject(scene::Object* object) {
    if (object) {
        // An object outside any scene has no reference to itself yet; one that nothing
        // shares cannot be followed (it would be freed under the source).
        followed_ = object->GetSelf();
        if (!followed_)
            followed_ = object->weak_from_this().lock();
    } else
        followed_.reset();
    UpdateFollow();
}

void AudioSource::UpdateFollow() {
    if (!followed_)
        return;
    if (followed_->IsDestroyed()) {
        followed_.reset();
        Stop();
        return;
    }
    if (const auto& t = followed_->GetTransform())
        SetPos(t->GetWorldPosition());
}

Audio::~Audio() { music_.reset(); }

std::shared_ptr<AudioSource> Audio::CreateSource(const std::shared_ptr<Asset>&, std::string*, bool) {
    return std::make_shared<AudioSource>();
}

std::shared_ptr<AudioMusic> Audio::CreateMusic(Asset*) { return std::make_shared<AudioMusic>(); }

std::unique_ptr<Audio> MakeSilentAudio() { return std::unique_ptr<Audio>(new Audio()); }

std::unique_ptr<Audio> Audio::Create() {
    QuietAlsaErrors();
    // A driver chosen by the user ("ALSOFT_DRIVERS") is opened whatever the machine
    // shows; otherwise a machine with nowhere to play sound (usual for a server) is
    // not probed at all, so the drivers' probe writes nothing on standard error.
    const char* drivers = std::getenv("ALSOFT_DRIVERS");
    if ((drivers == nullptr || *drivers == '\0') && !AnySoundOutput(SoundOutputPlacesOfThisProcess())) {
        YQ_LOG_INFO("Audio: no sound device on this machine, audio is silent");
        return MakeSilentAudio();
    }
    auto al = std::make_unique<AudioOpenAL>();
    if (al->HasDevice())
        return al;
    // The OpenAL system said why (one warning).
    al.reset();
    return MakeSilentAudio();
}

std::shared_ptr<AudioMusic> Audio::LoadMusic(Asset* asset, float volume, bool loop) {
    if (music_)
        music_->Stop();
    music_.reset();
    if (!asset)
        return {};
    music_ = CreateMusic(asset);
    if (!music_)
        return {};
    // Only an upper bound: the music volume is a gain, louder than the file is never asked for.
    const float v = std::min(volume, 1.0f);
    SetMusicVolume(v);
    music_->SetVolume(v);
    music_->SetLoop(loop);
    return music_;
}

std::shared_ptr<AudioSource> Audio::StartSoundAt(const std::shared_ptr<Asset>& asset, const TVector3<float>& position,
                                                 float volume, bool loop, bool relative) {
    std::string error;
    std::shared_ptr<AudioSource> source = CreateSource(asset, &error, loop);
    if (!source)
        throw std::runtime_error("Failed to load sound: " + (asset ? asset->relativePath : std::string()) + " (" +
                                 error + ")");
    source->SetVolume(volume);
    source->SetPos(position);
    source->SetLoop(loop);
    if (relative)
        source->SetRelativePos(true);
    source->Play();
    return source;
}

std::shared_ptr<AudioSource> Audio::StartSound(const std::shared_ptr<Asset>& asset, const TVector3<float>& position,
                                               float volume, bool loop) {
    return StartSoundAt(asset, position, volume, loop, false);
}

std::shared_ptr<AudioSource> Audio::StartSoundRelative(const std::shared_ptr<Asset>& asset,
                                                       const TVector3<float>& position, float volume, bool loop) {
    return StartSoundAt(asset, position, volume, loop, true);
}

} // namespace yq::audio
