#pragma once
// The audio module's registered types; the audio module grows them in place.

namespace yq::audio {

class AudioSource {};
class AudioMusic {};
// The audio system itself: scripts hold it, nothing creates or stores one.
class Audio {};

} // namespace yq::audio
