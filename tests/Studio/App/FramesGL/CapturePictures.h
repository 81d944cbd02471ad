#pragma once
// The pictures of the MCP captures of the sample world: an answer's JPEG decoded, the
// CPU ray cast of the sample world from a capture pose, and how much two differ; and
// the program's MCP socket, to which the GL tests connect as an agent would.

#include "Network/MCP/McpPeer.h"
#include "Studio/App/McpCapture.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace yq::test {

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb; // top row first
};

// The picture of a tool call's answer line, or its text in `text`.
Picture PictureOf(const std::string& line, std::string& text);
// A picture from the base64 JPEG of an answer's image content (empty when it does
// not decode).
Picture PictureFromBase64Jpeg(const std::string& data);
// The sample world seen from a pose (metres) with a vertical field of view (degrees;
// a capture sees with the window camera's), black where no shape is.
Picture RayCast(const studio::CameraPose& pose, int width, int height, double fovYDegrees);
// The vertical field of view of the program's overview of the voxel world (the window's
// camera until a script gives it one), as the program's "World view" line reports it.
inline constexpr double kOverviewFovY = 50.0;
// The direction a pose looks along: minus the back row of the capture's eye matrix.
TVector3<float> CaptureForward(const studio::CameraPose& pose);
// A pose at `position` (metres) looking along `look`, without roll.
studio::CameraPose PoseLooking(const TVector3<float>& position, const TVector3<float>& look);
// The MCP call "capture_screenshot" from a pose at JPEG quality 100.
std::string CaptureToolCall(int id, const studio::CameraPose& pose);
// The share of pixels differing by more than `tolerance` in any channel, among those
// where `b` shows a shape (elsewhere the background shows).
double Differing(const Picture& a, const Picture& b, int tolerance);

// A thumbnail of the sample world's voxels (a PNG with alpha), decoded by stb_image
// apart from the project's image (top row first), and what it shows.
struct SampleWorldThumbnail {
    int width = 0, height = 0; // 0 when the file does not decode
    int drawn = 0;             // pixels with alpha above 200
    bool cornersClear = false; // the four corners fully transparent
    int groundPixels = 0, boxPixels = 0;
    double groundRow = 0.0, boxRow = 0.0; // their mean rows
    int lowestDrawn = 0, lowestGround = 0; // drawn and ground pixels of the lowest drawn row
};
SampleWorldThumbnail ReadSampleWorldThumbnail(const std::string& png);
// Fails the test unless the thumbnail shows the sample world upright on a clear ground:
// drawn, but not everywhere, and the boxes stand on the green ground, seen from a little
// above, so the ground's pixels lie lower in the picture than the boxes' and the lowest
// row drawn is ground.
void ExpectTheSampleWorldUpright(const SampleWorldThumbnail& t);

class ProgramProcess;
// Waits for the program's MCP socket and connects `peer` to it as its first client,
// through the opening exchange (fatal test failures when it does not come).
void ConnectToMcp(ProgramProcess& program, McpPeer& peer);
// The numbers a client Lua chunk returns (each result a number's text); `answer` holds
// the raw answer line.
std::vector<double> LuaNumbers(McpPeer& peer, int id, const std::string& code, std::string& answer);
// `LuaNumbers` asked again, with frames run between the calls, until its numbers satisfy
// `done`; the last numbers after a deadline only a hang reaches. Each call takes the
// next `id`.
std::vector<double> LuaNumbersWhen(McpPeer& peer, int& id, const std::string& code, std::string& answer,
                                   const std::function<bool(const std::vector<double>&)>& done);

} // namespace yq::test
