// A reader for the body of a Lua table constructor that holds data only: strings,
// numbers, booleans, nil and nested constructors, as positional values, name = value
// or [key] = value fields. It builds the table through the C API itself instead of
// handing the text to Lua's compiler, so a text from outside (a URL's parameters)
// can never run code: a call, an operator or a variable is simply a reading error.
//
// Bounds: the text length, the nesting depth and every push are checked; the reader
// walks the text once, so its cost is linear in the text.

#include "Studio/Client/DataTable.h"

#include <lua.hpp>

#include <string>

namespace yq::studio {

namespace {

// The limit is inclusive: a text of exactly 65536 bytes is still read.
constexpr std::size_t kMaxText = 64 * 1024;
// Counts tables inside the body, not the body's own table. Value and Fields call each other once
// per level, so this also bounds the C++ recursion.
constexpr int kMaxDepth = 32;

// A recursive-descent reader for a single use: after a failure pos_, depth_ and the Lua stack stay
// as they were at that point, and PushDataTable cleans up the stack. It keeps a view, so the text
// must outlive it.
class DataReader {
public:
    DataReader(lua_State* L, std::string_view text) : L_(L), s_(text) {}

    bool ReadBody(std::string& error) {
        lua_newtable(L_);
        if (!Fields('\0')) {
            // The unwinding callers do not move pos_ after Fail, so it still marks the place of
            // the error. The report counts bytes from 1.
            error = error_ + " at byte " + std::to_string(pos_ + 1);
            return false;
        }
        return true;
    }

private:
    // Keeps the first reason and returns false, so a caller can fail and return in one statement.
    bool Fail(const char* why) {
        if (error_.empty())
            error_ = why;
        return false;
    }
    bool AtEnd() const { return pos_ >= s_.size(); }
    // Gives '\0' past the end, so looking ahead needs no bounds check. A real zero byte in the
    // text looks the same; where the difference matters, AtEnd decides.
    char Peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r' || Peek() == '\f' ||
                            Peek() == '\v'))
            ++pos_;
    }
    static bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
    static bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // Fields up to `close` ('}' or the end of the text for the body), the table on top.
    bool Fields(char close) {
        // Positional values count from 1 and ignore keyed fields: `5, x = 1, 6` stores 5 at 1 and
        // 6 at 2. Fields are stored in reading order, so in `1, [1] = 2` the later 2 stays.
        lua_Integer index = 1;
        for (;;) {
            SkipSpace();
            // Tested before a field is read, which admits an empty table and a trailing separator
            // as in `1, 2,`. The body ends at AtEnd and not at a '\0' from Peek, so a zero byte
            // inside the text does not end it early.
            if (close == '\0' ? AtEnd() : Peek() == close)
                return true;
            if (AtEnd())
                return Fail("unfinished table");
            // Each open level keeps its table and perhaps a key on the Lua stack, so room is
            // requested again for every field. lua_checkstack reports a lack of room by its result
            // and raises no error for it.
            if (!lua_checkstack(L_, 4))
                return Fail("too deep");
            // `[[` and `[=` open a long string, which is a positional value; any other '[' starts
            // a key.
            if (Peek() == '[' && Peek(1) != '[' && Peek(1) != '=') {
                ++pos_;
                if (!Value())
                    return false;
                // lua_rawset raises a Lua error for a nil or NaN key, which would bypass the
                // reader's own error return; both are turned away first.
                if (lua_isnil(L_, -1))
                    return Fail("nil key");
                // NaN is the one number that differs from itself.
                if (lua_type(L_, -1) == LUA_TNUMBER && lua_tonumber(L_, -1) != lua_tonumber(L_, -1))
                    return Fail("NaN key");
                SkipSpace();
                if (Peek() != ']')
                    return Fail("']' expected");
                ++pos_;
                SkipSpace();
                if (Peek() != '=')
                    return Fail("'=' expected");
                ++pos_;
                if (!Value())
                    return false;
                // Pops the key and the value, leaving the table on top for the next field.
                lua_rawset(L_, -3);
            } else if (IsNameStart(Peek())) {
                const std::size_t start = pos_;
                while (IsNameChar(Peek()))
                    ++pos_;
                const std::string_view name = s_.substr(start, pos_ - start);
                SkipSpace();
                // One word of lookahead separates `name = value` from a bare constant. `a == 1` is
                // not taken as a field and then fails in Value, because a is no constant.
                if (Peek() == '=' && Peek(1) != '=') {
                    if (IsKeyword(name))
                        return Fail("a keyword is no field name");
                    ++pos_;
                    lua_pushlstring(L_, name.data(), name.size());
                    if (!Value())
                        return false;
                    lua_rawset(L_, -3);
                } else {
                    // A bare word is a value only when it is a constant.
                    pos_ = start;
                    if (!Value())
                        return false;
                    // The index advances for nil too, as in Lua: `nil, 5` leaves 5 at index 2.
                    lua_rawseti(L_, -2, index++);
                }
            } else {
                if (!Value())
                    return false;
                lua_rawseti(L_, -2, index++);
            }
            SkipSpace();
            if (Peek() == ',' || Peek() == ';') {
                ++pos_;
                continue;
            }
            // Without a separator the table has to end here, so `1 2` is an error and not two
            // values.
            if (close == '\0' ? AtEnd() : Peek() == close)
                return true;
            return Fail("',' or the end of the table expected");
        }
    }

    // Lua's reserved words cannot be bare field names, so `end = 1` is refused while `["end"] = 1`
    // is accepted.
    static bool IsKeyword(std::string_view w) {
        static constexpr std::string_view kWords[] = {"and",   "break", "do",   "else",     "elseif", "end",
                                                       "false", "for",   "function", "goto", "if",     "in",
                                                       "local", "nil",   "not",  "or",       "repeat", "return",
                                                       "then",  "true",  "until", "while"};
        for (std::string_view k : kWords)
            if (w == k)
                return true;
        return false;
    }

    // One value pushed on the stack.
    bool Value() {
        SkipSpace();
        if (!lua_checkstack(L_, 3))
            return Fail("too deep");
        const char c = Peek();
        if (c == '{') {
            if (depth_ >= kMaxDepth)
                return Fail("tables nested too deeply");
            ++pos_;
            ++depth_;
            lua_newtable(L_);
            if (!Fields('}'))
                return false;
            // Fields stops in front of the closing brace, so it is consumed here.
            ++pos_; // '}'
            --depth_;
            return true;
        }
        if (c == '"' || c == '\'')
            return ShortString(c);
        if (c == '[' && (Peek(1) == '[' || Peek(1) == '='))
            return LongString();
        if (c == '-' || c == '+' || IsDigit(c) || (c == '.' && IsDigit(Peek(1))))
            return Number();
        if (IsNameStart(c)) {
            const std::size_t start = pos_;
            while (IsNameChar(Peek()))
                ++pos_;
            const std::string_view w = s_.substr(start, pos_ - start);
            if (w == "true")
                lua_pushboolean(L_, 1);
            else if (w == "false")
                lua_pushboolean(L_, 0);
            else if (w == "nil")
                lua_pushnil(L_);
            else {
                // Moves back to the start of the word, so the reported byte is where the name
                // begins.
                pos_ = start;
                return Fail("only constants are allowed (no names, calls or functions)");
            }
            return true;
        }
        return Fail("a value expected");
    }

    // Collects everything that could belong to a numeral and leaves the judgement to
    // lua_stringtonumber, so `12abc` is one malformed number and not 12 followed by a name.
    bool Number() {
        const std::size_t start = pos_;
        bool negative = false;
        if (Peek() == '-' || Peek() == '+') {
            if (Peek() == '+')
                return Fail("a value expected"); // Lua has no unary plus
            negative = true;
            ++pos_;
            // Minus is an operator in Lua, so `- 5` with a space is read as -5. A second minus is
            // refused.
            SkipSpace();
            if (!(IsDigit(Peek()) || (Peek() == '.' && IsDigit(Peek(1)))))
                return Fail("a number expected after '-'");
        }
        const std::size_t numStart = pos_;
        const bool hex = Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X');
        while (!AtEnd()) {
            const char ch = Peek();
            const char prev = pos_ > numStart ? s_[pos_ - 1] : '\0';
            // A sign belongs to the numeral right after its exponent letter: `1e-5` is one token.
            // In hex the letter is p, because e is a digit there: `0xe-1` stops after `0xe`, and
            // the '-' is then refused as a missing separator.
            const bool exponentSign =
                (ch == '+' || ch == '-') &&
                (hex ? (prev == 'p' || prev == 'P') : (prev == 'e' || prev == 'E'));
            if (IsNameChar(ch) || ch == '.' || exponentSign)
                ++pos_;
            else
                break;
        }
        std::string token(s_.substr(numStart, pos_ - numStart));
        if (lua_stringtonumber(L_, token.c_str()) == 0) {
            pos_ = start;
            return Fail("malformed number");
        }
        if (negative) {
            // Integers and floats are negated separately, so `-5` stays an integer and `-0.0`
            // keeps its sign.
            if (lua_isinteger(L_, -1)) {
                // Wraps like Lua's own unary minus on the most negative integer.
                const lua_Integer v = lua_tointeger(L_, -1);
                lua_pop(L_, 1);
                // Unsigned subtraction avoids signed overflow, which is undefined in C++.
                lua_pushinteger(L_, static_cast<lua_Integer>(0u - static_cast<lua_Unsigned>(v)));
            } else {
                const lua_Number v = lua_tonumber(L_, -1);
                lua_pop(L_, 1);
                lua_pushnumber(L_, -v);
            }
        }
        return true;
    }

    // -1 marks a character that is no hex digit, including the '\0' Peek gives at the end, so a
    // cut-off escape fails without a test of its own.
    static int HexValue(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    static void AppendUtf8(std::string& out, unsigned long cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool ShortString(char quote) {
        ++pos_;
        std::string out;
        for (;;) {
            if (AtEnd())
                return Fail("unfinished string");
            const char c = s_[pos_++];
            if (c == quote)
                break;
            // A raw line break ends the string with an error; it has to be written as \n or stand
            // behind a backslash.
            if (c == '\n' || c == '\r')
                return Fail("unfinished string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (AtEnd())
                return Fail("unfinished string");
            const char e = s_[pos_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case '\'': out += '\''; break;
            case '\n': out += '\n'; break;
            case 'z':
                // Skips spaces and line breaks after \z, so a long string can go on in the next
                // source line without them.
                SkipSpace();
                break;
            case 'x': {
                const int hi = HexValue(Peek());
                const int lo = HexValue(Peek(1));
                if (hi < 0 || lo < 0)
                    return Fail("bad \\x escape");
                pos_ += 2;
                // `\x41` gives 4 * 16 + 1 = 65, the letter A.
                out += static_cast<char>(hi * 16 + lo);
                break;
            }
            case 'u': {
                if (Peek() != '{')
                    return Fail("bad \\u escape");
                ++pos_;
                unsigned long cp = 0;
                int digits = 0;
                while (HexValue(Peek()) >= 0) {
                    cp = cp * 16 + static_cast<unsigned long>(HexValue(Peek()));
                    ++pos_;
                    // Tested per digit, so the value cannot grow without bound. Leading zeros
                    // count as digits: nine of them fail even for a small code point.
                    if (++digits > 8 || cp > 0x7FFFFFFFul)
                        return Fail("bad \\u escape");
                }
                if (digits == 0 || Peek() != '}' || cp > 0x10FFFF)
                    return Fail("bad \\u escape");
                ++pos_;
                AppendUtf8(out, cp);
                break;
            }
            default:
                if (IsDigit(e)) {
                    int v = e - '0';
                    // Takes at most three digits in total: `\0651` is byte 65 followed by the
                    // character '1'. The largest readable value, 999, fits easily, and above 255
                    // is refused.
                    for (int i = 0; i < 2 && IsDigit(Peek()); ++i)
                        v = v * 10 + (s_[pos_++] - '0');
                    if (v > 255)
                        return Fail("decimal escape too large");
                    out += static_cast<char>(v);
                } else {
                    return Fail("invalid escape sequence");
                }
            }
        }
        // The length is passed along, so zero bytes made by `\0` stay in the string.
        lua_pushlstring(L_, out.data(), out.size());
        return true;
    }

    // The number of '=' signs must match on both sides: `[=[a]]b]=]` gives `a]]b`, because `]]`
    // does not close level 1. Backslashes are ordinary characters here.
    bool LongString() {
        ++pos_; // first '['
        std::size_t level = 0;
        while (Peek() == '=') {
            ++level;
            ++pos_;
        }
        if (Peek() != '[')
            return Fail("bad long string");
        ++pos_;
        // A line break right after the opening bracket is not part of the text.
        if (Peek() == '\r' || Peek() == '\n')
            ++pos_;
        const std::string closing = "]" + std::string(level, '=') + "]";
        const std::size_t end = s_.find(closing, pos_);
        if (end == std::string_view::npos)
            return Fail("unfinished long string");
        lua_pushlstring(L_, s_.data() + pos_, end - pos_);
        pos_ = end + closing.size();
        return true;
    }

    lua_State* L_;
    std::string_view s_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::string error_;
};

} // namespace

bool PushDataTable(lua_State* L, std::string_view text, std::string& error) {
    if (text.size() > kMaxText) {
        error = "parameter text longer than " + std::to_string(kMaxText) + " bytes";
        return false;
    }
    if (!lua_checkstack(L, 8)) {
        error = "no stack room";
        return false;
    }
    // The caller's stack height is noted first; failure returns to it, dropping half-built tables
    // and keys, and success leaves the table one slot above it.
    const int top = lua_gettop(L);
    DataReader reader(L, text);
    if (!reader.ReadBody(error)) {
        lua_settop(L, top);
        return false;
    }
    lua_settop(L, top + 1);
    return true;
}

} // namespace yq::studio
