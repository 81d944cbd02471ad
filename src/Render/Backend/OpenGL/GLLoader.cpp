/*
 * Fills the process-wide gl:: pointers through a proc-address lookup and parses the context's
 * version text. LoadExts needs the version that ParseGLVersion yields, so the text has to be
 * parsed before it runs; LoadCoreFunctions has no such need. The entry-point lists are macros that
 * apply another macro to each entry, so loading and resetting walk the same lists that declare the
 * pointers.
 */
#include "Render/Backend/OpenGL/GLLoader.h"

#include "Core/Thread/Logging.h"

#include <array>
#include <string>

namespace yq::render {

// "OpenGL ES 3.2" loses its prefix, then 3, the dot and 2 are consumed in turn, giving {3, 2,
// true}.
GLVersion ParseGLVersion(const char* text) {
    GLVersion v;
    if (!text)
        return v;
    std::string_view s(text);
    constexpr std::string_view kEs = "OpenGL ES ";
    if (s.starts_with(kEs)) {
        v.es = true;
        s.remove_prefix(kEs.size());
    }
    // At most 6 digits per number: real versions have one or two.
    const auto readNumber = [&s](int& out) {
        std::size_t n = 0;
        int value = 0;
        // Stops after the seventh digit, so value stays at or below 9999999 and cannot overflow an
        // int; a run of seven is then refused.
        while (n < s.size() && n < 7 && s[n] >= '0' && s[n] <= '9')
            value = value * 10 + (s[n++] - '0');
        if (n == 0 || n == 7)
            return false;
        out = value;
        s.remove_prefix(n);
        return true;
    };
    int major = 0, minor = 0;
    if (!readNumber(major))
        return GLVersion{0, 0, v.es};
    // For a text such as "4" nothing is left here, and remove_prefix past the end of a view is
    // undefined.
    if (!s.empty())
        s.remove_prefix(1); // the separator
    if (!readNumber(minor))
        minor = 0;
    v.major = major;
    v.minor = minor;
    return v;
}

namespace {

// Tried in this order, the plain name first; the first address found wins.
constexpr std::array<const char*, 6> kSuffixes = {"", "ARB", "EXT", "AMD", "NV", "IMG"};

// Affects logging only: a function outside this list stays null without a message.
bool IsOptional(std::string_view name) {
    constexpr std::string_view optional[] = {
        "glGetTextureSubImage",   "glGetCompressedTextureSubImage", "glFramebufferTextureMultiviewOVR",
        "glFramebufferTextureMultisampleMultiviewOVR", "glDebugMessageCallback", "glDebugMessageInsert",
        "glDebugMessageControl",  "glPushDebugGroup", "glPopDebugGroup", "glObjectLabel"};
    for (std::string_view o : optional)
        if (o == name)
            return true;
    return false;
}

// The version is packed as ten times major plus minor, so 43 is split into 4 and 3. A version of 0
// leaves the extension list as the one way in. The list must not be null, since a string_view is
// built from it.
bool Provided(int version, const char* extensions, GLVersion v,
              const std::function<bool(std::string_view)>& hasExtension) {
    if (version != 0 && v.AtLeast(version / 10, version % 10))
        return true;
    std::string_view list(extensions);
    while (!list.empty()) {
        const std::size_t space = list.find(' ');
        // With no space left, substr takes the rest of the list; two spaces in a row give an empty
        // name, which is skipped.
        const std::string_view ext = list.substr(0, space);
        if (!ext.empty() && hasExtension && hasExtension(ext))
            return true;
        if (space == std::string_view::npos)
            break;
        list.remove_prefix(space + 1);
    }
    return false;
}

template <class T>
void LoadOne(T& pointer, const char* name, int version, const char* extensions, const GLProcAddressSource& source,
             GLVersion v, const std::function<bool(std::string_view)>& hasExtension) {
    // Cleared first, so loading again for a context with less support keeps no address from the
    // earlier one.
    pointer = nullptr;
    if (Provided(version, extensions, v, hasExtension)) {
        for (const char* suffix : kSuffixes) {
            const std::string full = std::string(name) + suffix;
            if (void* p = source ? source(full.c_str()) : nullptr) {
                pointer = reinterpret_cast<T>(p);
                break;
            }
        }
    }
    if (!pointer && IsOptional(name))
        YQ_LOG_WARN("Failed to load function {}", name);
}

} // namespace

// Goes on after a missing function, so the remaining pointers are still set, but logs just the
// first one. An empty source makes them all null and the result false.
bool LoadCoreFunctions(const GLProcAddressSource& source) {
    bool ok = true;
#define YQ_GL_LOAD_CORE11(name)                                                      \
    gl::name = reinterpret_cast<decltype(gl::name)>(source ? source(#name) : nullptr); \
    if (!gl::name && ok) {                                                           \
        YQ_LOG_ERROR("Failed to load function {}", #name);                           \
        ok = false;                                                                  \
    }
    YQ_GL_CORE11_ENTRY_POINTS(YQ_GL_LOAD_CORE11)
#undef YQ_GL_LOAD_CORE11
    return ok;
}

void LoadExts(const GLProcAddressSource& source, GLVersion version,
              const std::function<bool(std::string_view)>& hasExtension) {
#define YQ_GL_LOAD(name, type, ver, ext) LoadOne(gl::name, #name, ver, ext, source, version, hasExtension);
    YQ_GL_ENTRY_POINTS(YQ_GL_LOAD)
#undef YQ_GL_LOAD
}

void ResetGLEntryPoints() {
#define YQ_GL_RESET(name, type, ver, ext) gl::name = nullptr;
    YQ_GL_ENTRY_POINTS(YQ_GL_RESET)
#undef YQ_GL_RESET
#define YQ_GL_RESET_CORE11(name) gl::name = nullptr;
    YQ_GL_CORE11_ENTRY_POINTS(YQ_GL_RESET_CORE11)
#undef YQ_GL_RESET_CORE11
}

} // namespace yq::render
