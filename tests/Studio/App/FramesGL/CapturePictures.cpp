/*
 * Turns the program's MCP answers and thumbnails into raw pixels and numbers a test can judge. A
 * camera pose goes two ways: CaptureToolCall formats it as a request, whose answer line PictureOf
 * decodes, and RayCast draws the same view on the CPU; Differing then measures how far the two
 * pictures disagree. ConnectToMcp comes before the calls on a peer, and LuaNumbers sends one
 * request and reads one line before the next may go out.
 */
#include "CapturePictures.h"

#include "Core/StringUtils.h"
#include "SampleWorld.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <stb/stb_image.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <thread>

namespace yq::test {

namespace {
// Poses are in metres while the rays start in world units: an eye at 1.5 m is cast from 12288.
constexpr double kWorldUnitsPerMetre = 8192.0;
} // namespace

// An empty picture always comes with a reason in `text`: the whole line when it holds no result,
// the tool's own text, or the decode failure. On success `text` is left as it was.
Picture PictureOf(const std::string& line, std::string& text) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    if (!d.IsObject() || !d.HasMember("result")) {
        text = line;
        return {};
    }
    const auto& c = d["result"]["content"][0];
    if (std::string(c["type"].GetString()) != "image") {
        text = c["text"].GetString();
        return {};
    }
    Picture p = PictureFromBase64Jpeg(c["data"].GetString());
    if (p.rgb.empty())
        text = "an image that does not decode";
    return p;
}

Picture PictureFromBase64Jpeg(const std::string& data) {
    // Decoded apart from the project's image, whose rows run the other way.
    const std::vector<std::uint8_t> jpeg = StringUtils::Base64Decode(data);
    Picture p;
    int channels = 0;
    // Asking for 3 channels makes stb_image convert a grey JPEG as well, so the size computed
    // below holds whatever `channels` reports.
    std::uint8_t* px = stbi_load_from_memory(jpeg.data(), int(jpeg.size()), &p.width, &p.height, &channels, 3);
    if (!px)
        return Picture{};
    p.rgb.assign(px, px + std::size_t(p.width) * std::size_t(p.height) * 3);
    stbi_image_free(px);
    return p;
}

TVector3<float> CaptureForward(const studio::CameraPose& pose) {
    const Mat4f m = studio::CaptureEyeMatrix(pose);
    return TVector3<float>(-m.z.x, -m.z.y, -m.z.z);
}

Picture RayCast(const studio::CameraPose& pose, int width, int height, double fovYDegrees) {
    // Starts out black, and a ray without a hit leaves its pixel so; Differing relies on that to
    // skip the background.
    Picture p{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 3, 0)};
    const TVector3<float> forward = CaptureForward(pose);
    const double f[3] = {forward.x, forward.y, forward.z};
    const Mat4f eyeMatrix = studio::CaptureEyeMatrix(pose);
    const double right[3] = {eyeMatrix.x.x, eyeMatrix.x.y, eyeMatrix.x.z};
    const double up[3] = {eyeMatrix.y.x, eyeMatrix.y.y, eyeMatrix.y.z};
    const double eye[3] = {pose.position.x * kWorldUnitsPerMetre, pose.position.y * kWorldUnitsPerMetre,
                           pose.position.z * kWorldUnitsPerMetre};
    // Half the height of the view plane at distance 1: 50 degrees gives tan(25°), about 0.466.
    const double t = std::tan(fovYDegrees / 2.0 * 3.14159265358979 / 180.0);
    const double aspect = double(width) / double(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rays go through pixel centres: at width 4, columns 0 and 3 give -0.75 and 0.75
            // before scaling. The vertical term is flipped so that row 0 looks up.
            const double sx = ((x + 0.5) / width * 2 - 1) * t * aspect;
            const double sy = (1 - (y + 0.5) / height * 2) * t;
            double d[3];
            for (int i = 0; i < 3; ++i)
                d[i] = f[i] + right[i] * sx + up[i] * sy;
            const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (double& v : d)
                v /= l;
            if (const auto hit = sampleworld::CastRay(eye, d))
                std::memcpy(&p.rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3], hit->data(), 3);
        }
    return p;
}

studio::CameraPose PoseLooking(const TVector3<float>& position, const TVector3<float>& look) {
    studio::CameraPose pose;
    pose.position = position;
    // Yaw 0 looks along -z and grows towards -x: a look of (-1, 0, 0) gives 90 degrees. Only the
    // direction of `look` counts, since its length cancels in both angles.
    pose.yaw = float(std::atan2(-look.x, -look.z) * 180.0 / 3.14159265358979);
    pose.pitch = float(std::atan2(look.y, std::sqrt(look.x * look.x + look.z * look.z)) * 180.0 / 3.14159265358979);
    pose.roll = 0.0f;
    return pose;
}

std::string CaptureToolCall(int id, const studio::CameraPose& pose) {
    // The rotation's three values are pitch (about x), yaw (about y) and roll.
    char args[512];
    std::snprintf(args, sizeof args,
                  "{\"camera_pos_x\":%.6f,\"camera_pos_y\":%.6f,\"camera_pos_z\":%.6f,\"camera_rot_x\":%.6f,"
                  "\"camera_rot_y\":%.6f,\"camera_rot_z\":%.6f,\"jpg_quality\":100}",
                  double(pose.position.x), double(pose.position.y), double(pose.position.z), double(pose.pitch),
                  double(pose.yaw), double(pose.roll));
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
           ",\"method\":\"tools/call\",\"params\":{\"name\":\"capture_screenshot\",\"arguments\":" + args + "}}\n";
}

double Differing(const Picture& a, const Picture& b, int tolerance) {
    // Pictures of unequal size, or empty ones, count as wholly different, so a failed decode
    // cannot pass for a match.
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return 1.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
        // Where `b` is black (a ray cast that met no shape) the background shows.
        if ((b.rgb[i] | b.rgb[i + 1] | b.rgb[i + 2]) == 0)
            continue;
        for (std::size_t c = 0; c < 3; ++c)
            if (std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) > tolerance) {
                ++n;
                // A pixel counts once, however many of its channels are off.
                break;
            }
    }
    // The divisor is all pixels, skipped ones included: 6 differing out of 100, with 40 black in
    // `b`, gives 0.06.
    return double(n) / double(a.rgb.size() / 3);
}

// Waits for the program's MCP socket and connects `peer` to it as its first client.
void ConnectToMcp(ProgramProcess& program, McpPeer& peer) {
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForOutput("McpSocketServer: listening on 127.0.0.1:", 180.0)) << program.Output();
    std::smatch m;
    // Kept in a named string because the match `m` points into it until the port is read.
    const std::string started = program.Output();
    ASSERT_TRUE(std::regex_search(started, m, std::regex("McpSocketServer: listening on 127\\.0\\.0\\.1:([0-9]+)")));
    ASSERT_TRUE(program.WaitForOutput("mcp_bridge.py --port", 180.0)) << program.Output();
    ASSERT_TRUE(peer.Connect(static_cast<std::uint16_t>(std::stoi(m[1].str()))));
    ASSERT_TRUE(program.WaitForOutput("MCP: client 1 connected", 180.0)) << program.Output();
    ASSERT_TRUE(peer.Initialize()) << program.Output();
}

// The numbers a client Lua chunk returns (each result a number's text).
SampleWorldThumbnail ReadSampleWorldThumbnail(const std::string& png) {
    SampleWorldThumbnail t;
    int w = 0, h = 0, channels = 0;
    std::uint8_t* px =
        stbi_load_from_memory(reinterpret_cast<const std::uint8_t*>(png.data()), int(png.size()), &w, &h, &channels, 4);
    if (!px)
        return t;
    const std::vector<std::uint8_t> rgba(px, px + std::size_t(w) * std::size_t(h) * 4);
    stbi_image_free(px);
    t.width = w, t.height = h;
    const auto at = [&](int x, int y) { return &rgba[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4]; };
    // Green must lead both other channels to be ground, and trail red or blue to be a box, so no
    // pixel is both: (90, 120, 80) is ground, (200, 90, 60) a box. Grey is neither but still
    // counts as drawn.
    const auto ground = [](const std::uint8_t* p) { return p[1] > p[0] + 10 && p[1] > p[2] + 10; };
    const auto box = [](const std::uint8_t* p) { return p[0] > p[1] + 30 || p[2] > p[1] + 30; };
    t.cornersClear = at(0, 0)[3] == 0 && at(w - 1, 0)[3] == 0 && at(0, h - 1)[3] == 0 && at(w - 1, h - 1)[3] == 0;
    int lowest = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = at(x, y);
            if (p[3] <= 200)
                continue;
            ++t.drawn;
            // Rows run from the top down, so the last one written is the lowest in the picture.
            lowest = y;
            if (ground(p))
                t.groundRow += y, ++t.groundPixels;
            else if (box(p))
                t.boxRow += y, ++t.boxPixels;
        }
    // Until here groundRow is a sum of rows; the check keeps it 0 when no ground was seen.
    if (t.groundPixels > 0)
        t.groundRow /= t.groundPixels;
    if (t.boxPixels > 0)
        t.boxRow /= t.boxPixels;
    // With nothing drawn `lowest` is still -1, and the condition stops the loop before a row is
    // read.
    for (int x = 0; lowest >= 0 && x < w; ++x)
        if (at(x, lowest)[3] > 200)
            ++t.lowestDrawn, t.lowestGround += ground(at(x, lowest)) ? 1 : 0;
    return t;
}

void ExpectTheSampleWorldUpright(const SampleWorldThumbnail& t) {
    ASSERT_GT(t.width, 0) << "the thumbnail decodes";
    EXPECT_GT(t.drawn, t.width * t.height / 20) << "the content shows";
    EXPECT_LT(t.drawn, t.width * t.height) << "the ground stays transparent";
    EXPECT_TRUE(t.cornersClear);
    // Fatal, like the box check, because a mean row over no pixels would make the comparison below
    // meaningless.
    ASSERT_GT(t.groundPixels, 0);
    ASSERT_GT(t.boxPixels, 0);
    EXPECT_GT(t.groundRow, t.boxRow) << "the ground lies below the boxes";
    EXPECT_GT(t.lowestGround * 2, t.lowestDrawn) << "the lowest row drawn is ground";
}

// `code` goes into the JSON string as it stands, so the caller must already have escaped quotes,
// backslashes and line breaks. When sending fails, `answer` is not touched.
std::vector<double> LuaNumbers(McpPeer& peer, int id, const std::string& code, std::string& answer) {
    const std::string call = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
                             ",\"method\":\"tools/call\",\"params\":{\"name\":\"run_lua_on_client\","
                             "\"arguments\":{\"code\":\"" + code + "\"}}}\n";
    std::vector<double> out;
    if (!peer.Send(call))
        return out;
    const std::optional<std::string> line = peer.ReadLine(120.0);
    answer = line.value_or("no answer");
    rapidjson::Document d;
    d.Parse(answer.c_str());
    if (!d.IsObject() || !d.HasMember("result"))
        return out;
    rapidjson::Document inner;
    // The tool's text is JSON in its own right, hence the second parse: {"result":["3","4.5"]}
    // yields 3 and 4.5. Entries that are not strings are dropped.
    inner.Parse(d["result"]["content"][0]["text"].GetString());
    if (!inner.IsObject() || !inner.HasMember("result") || !inner["result"].IsArray())
        return out;
    for (const auto& v : inner["result"].GetArray())
        if (v.IsString())
            out.push_back(std::atof(v.GetString()));
    return out;
}

// `done` may be handed an empty vector, since a failed call gives one, so it must check the size
// before indexing.
std::vector<double> LuaNumbersWhen(McpPeer& peer, int& id, const std::string& code, std::string& answer,
                                   const std::function<bool(const std::vector<double>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    std::vector<double> numbers = LuaNumbers(peer, id++, code, answer);
    // The deadline is looked at only between calls, so a slow last answer can run past it.
    while (!done(numbers) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        numbers = LuaNumbers(peer, id++, code, answer);
    }
    return numbers;
}

} // namespace yq::test
