#pragma once
// StringUtils: free functions over UTF-8 byte strings.
//
// Path-text helpers know only '/' as a separator, compare bytes exactly and never
// touch the file system. Letters and digits are the ASCII ones; bytes of 0x80 and
// above are neither. Number parsing is locale-independent ("C" locale).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yq {

// The standard Base64 alphabet of RFC 4648, no padding character.
extern const std::string g_base64Alphabet;

namespace StringUtils {

std::string PathJoin(std::string_view a, std::string_view b);
std::string GetDirectory(std::string_view path);
std::string GetFileName(std::string_view path);
std::string GetExtension(std::string_view path); // lower case, no dot
std::string GetFileNameWithoutExtension(std::string_view path);
std::string RemoveExtension(std::string_view path);
bool StartsWithPath(std::string_view path, std::string_view base);
bool MakeRelativePath(std::string_view path, std::string_view base, std::string& out);
void ToForwardSlashes(std::string& text);

// UTF-16 <-> UTF-8. Encoding never fails; decoding throws std::range_error
// "bad conversion" on malformed input.
std::string WideToUTF8(std::u16string_view wide);
std::u16string UTF8ToWide(std::string_view utf8); // read up to the first NUL

std::string UrlEncode(std::string_view text);
std::string UrlDecode(std::string_view text);
// Which control bytes a JSON writer names by letter; the rest below 0x20 go out as
// \u00xx. Some readers of our files expect only tab and the line breaks by letter.
enum class JsonControlNames {
    AllFive,          // \b \t \n \f \r
    TabAndLineBreaks, // \t \n \r; backspace and form feed as \u0008 and \u000c
};

// The inside of a JSON string: the control bytes that `names` picks by letter,
// '"' and '\\' escaped, other bytes below 0x20 as \u00xx (lower-case hex); every
// other byte copied.
std::string JsonEscape(std::string_view text, JsonControlNames names = JsonControlNames::AllFive);
std::vector<uint8_t> Base64Decode(std::string_view text);

bool IsValidName(std::string_view name);
std::string MakeName(std::string_view text);

// Fixed notation with `decimals` digits and ',' between groups of three.
std::string FormatGrouped(float value, uint8_t decimals);

std::vector<std::string> Split(std::string_view text, std::string_view separator, bool once);

// Whole-text conversions; the value is always written.
bool TryParseInt64(std::string_view text, int64_t& out);
bool TryParseDouble(std::string_view text, double& out);

} // namespace StringUtils
} // namespace yq
