/*
 * Runs rendering on an OpenGL context: Init opens the context, loads the entry points, records the
 * driver's limits and sizes the state cache from them, and ReleaseGLResources takes it all down
 * again in a fixed order. Frames are drawn either through ConsumePublishedFrame, which hands them
 * to the frame replay, or by a caller that starts with BeginFrame. Present polls old fences, adds
 * one for the current frame and swaps. contextOpen_ guards work that needs the context, and
 * several methods refuse a call from another thread or pass it to the render thread.
 */
#include "Render/Backend/OpenGL/BackendGL.h"

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Render/Backend/Common/UploadCounters.h"
#include "Render/Backend/OpenGL/GLDebugNames.h"
#include "Render/Backend/OpenGL/GLEnumMappings.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace yq::render {

namespace {

// The swap chain length the back end assumes: more unfinished frames than this
// means the GPU is falling behind.
constexpr std::size_t kSwapChainLength = 6;
// GL_NUM_EXTENSIONS is the driver's claim; no real driver lists this many.
constexpr GLint kMaxExtensions = 16384;

// Driver messages go to the log at a level taken from their severity: high becomes err, medium
// warn, low info and the rest, notifications included, debug. userParam is the back end pointer
// given at registration; it is only printed, which tells renderers apart.
void GLAPIENTRY OGLDebugCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                 const GLchar* message, const void* userParam) {
    // A positive length gives the size of the text; zero or a negative length means it ends with a
    // null and has to be measured. A null message becomes an empty view and is not read.
    const std::string_view text = message ? std::string_view(message, length > 0 ? std::size_t(length)
                                                                                  : std::char_traits<char>::length(message))
                                          : std::string_view();
    const spdlog::level::level_enum level = severity == GL_DEBUG_SEVERITY_HIGH     ? spdlog::level::err
                                            : severity == GL_DEBUG_SEVERITY_MEDIUM ? spdlog::level::warn
                                            : severity == GL_DEBUG_SEVERITY_LOW    ? spdlog::level::info
                                                                                   : spdlog::level::debug;
    YQ_LOG_AT(level, "[OpenGL] (renderer={}, source={}, type={}, id={}, severity={}): '{}'", userParam,
              DebugSourceName(source), DebugTypeName(type), id, DebugSeverityName(severity), text);
}

GLint GetInt(GLenum name) {
    // GL leaves the output untouched when it rejects a query, so callers see this zero for a limit
    // the driver does not know. The fallbacks in InitCaps rely on it.
    GLint value = 0;
    gl::glGetIntegerv(name, &value);
    return value;
}

// Maps a mode to the number SDL expects: -1 is adaptive, 0 turns sync off, and the rest, Default
// included, waits for one refresh.
int SwapIntervalOf(VSyncMode mode) {
    switch (mode) {
    case VSyncMode::Adaptive: return -1;
    case VSyncMode::Disabled: return 0;
    default: return 1;
    }
}

} // namespace

// The constructing thread's id is stored as the render thread, so the object has to be built on
// the thread that will use the context. platform may be null; Init then makes one from the window.
BackendGL::BackendGL(std::unique_ptr<GLPlatform> platform)
    : platform_(std::move(platform)), renderThread_(std::this_thread::get_id()) {
    programCache_ = std::make_unique<ShaderProgramCacheGL>(this);
    glslangReady_ = InitializeShaderValidation();
}

// GL resources go first, the scan for leftovers comes next, and the context is destroyed last,
// because both the deletes and the scan's queries need it.
BackendGL::~BackendGL() {
    if (glslangReady_)
        FinalizeShaderValidation();
    ReleaseGLResources();
    // Everything is released now: what the scan finds was left behind.
    if (contextOpen_ && gl::glIsBuffer && gl::glIsSampler && gl::glIsVertexArray && gl::glIsFramebuffer)
        CheckResources();
    if (platform_)
        platform_->DestroyContext();
}

// The steps before the contextOpen_ test run even when Init never opened a context; those after it
// delete GL objects directly. Each handle is set to zero once deleted, so a repeated call does not
// delete a name twice.
void BackendGL::ReleaseGLResources() {
    // The replay goes first: its fences need the context, and the assets it still
    // retains go back to the pools before they close.
    // The completion owner's fences need the context (it exists only while the
    // context is open), and its queued handles go back before the pools close.
    completionOwner_.reset();
    ReleaseReadbacks();
    frameReplay_.reset();
    CloseCreationQueue();
    // Pipelines go first and give back their programs; the programs are deleted
    // while the context still exists.
    ClosePools();
    programCache_.reset();
    if (!contextOpen_)
        return;
    EndStagedUploads();
    for (GLuint& b : stagingRing_)
        if (b) {
            // GL may hand out a deleted name again. If the cache still took this buffer for bound,
            // binding a new buffer with the same number could be skipped as redundant.
            stateCache_.ForgetBuffer(b);
            gl::glDeleteBuffers(1, &b);
            b = 0;
        }
    DeleteFences();
    if (defaultVertexArray_ && gl::glDeleteVertexArrays)
        gl::glDeleteVertexArrays(1, &defaultVertexArray_);
    defaultVertexArray_ = 0;
    if (readbackFramebuffer_ && gl::glDeleteFramebuffers)
        gl::glDeleteFramebuffers(1, &readbackFramebuffer_);
    readbackFramebuffer_ = 0;
}

// Colour is present for every mode, and a mode other than the two depth ones gets colour alone.
std::uint64_t BackendGL::DefaultAttachmentsOf(DepthBufferMode mode) {
    switch (mode) {
    case DepthBufferMode::DepthAndStencil: return RTAttachmentColor0 | RTAttachmentDepthAndStencil;
    case DepthBufferMode::DepthOnly: return RTAttachmentColor0 | RTAttachmentDepth;
    default: return RTAttachmentColor0;
    }
}

// Opens the context and prepares what depends on it. The order matters: the core functions give
// the version, the version decides about glGetStringi, that function gives the extension list, and
// the list decides which optional functions are loaded. False means that setup stopped part way,
// with the cause already logged.
bool BackendGL::Init(const BackendParams& params) {
    // InitCaps feeds one of these sources to its include probe, so they have to be in place before
    // it runs.
    StorePendingBuiltinShaderSources(params.builtinShaderSources);
    AdoptPendingBuiltinShaderSources();
    forceGLStateRefresh_ = params.options.forceGLStateRefresh;
    YQLog::Get().SetStrValue("Renderer/TypeGL", "Linux GL");
    if (!platform_)
        platform_ = MakeSDLGLPlatform(params.windowObject);

    const DepthBufferMode depthMode = params.options.depthBufferMode;
    const bool wantDepth = depthMode == DepthBufferMode::DepthOnly || depthMode == DepthBufferMode::DepthAndStencil;
    const bool wantStencil = depthMode == DepthBufferMode::DepthAndStencil;
    sdl::GLContextRequest request;
    request.debug = params.options.debugLevel > 1;
    // Depth with stencil asks for 24 and 8 bits, which fit one 32-bit value together; depth alone
    // asks for all 32. Without depth both requests are zero.
    request.depthBits = wantDepth ? (wantStencil ? 24 : 32) : 0;
    request.stencilBits = wantStencil ? 8 : 0;
    if (!platform_->CreateContext(request)) {
        YQ_LOG_ERROR("OpenGL context creation failed: {}", platform_->LastError());
        YQ_LOG_ERROR("Failed to initialize OpenGL context");
        return false;
    }
    contextOpen_ = true;
    // Default leaves the interval the context starts with. A refused interval is only a warning,
    // and Init goes on.
    if (params.options.vsyncMode != VSyncMode::Default) {
        const int interval = SwapIntervalOf(params.options.vsyncMode);
        // Adaptive sync falls back to plain sync where the driver refuses it.
        const bool set = platform_->SetSwapInterval(interval) || (interval == -1 && platform_->SetSwapInterval(1));
        if (!set)
            YQ_LOG_WARN("Failed to set requested vsync mode, SDL_GL_SetSwapInterval failed with error {}",
                        platform_->LastError());
    }

    const GLProcAddressSource source = [p = platform_.get()](const char* name) { return p->GetProcAddress(name); };
    // The gl:: pointers are filled here, so even the version query below has to wait for it.
    if (!LoadCoreFunctions(source)) {
        YQ_LOG_ERROR("Failed to initialize OpenGL context");
        return false;
    }
    version_ = ParseGLVersion(SafeGLString(gl::glGetString(GL_VERSION)));
    // The extension list needs glGetStringi (3.0); the other entry points need the list.
    gl::glGetStringi = version_.AtLeast(3, 0)
                           ? reinterpret_cast<PFNGLGETSTRINGIPROC>(platform_->GetProcAddress("glGetStringi"))
                           : nullptr;
    InitExtensions();
    LoadExts(source, version_, [this](std::string_view e) { return HasExtension(e); });
    struct Required {
        const char* name;
        bool present;
    };
    // Present, ResetState and the setup below call several of these without a null check, so a
    // driver that lacks one has to be turned away here.
    const Required required[] = {
        {"glGetStringi", gl::glGetStringi != nullptr},           {"glGenVertexArrays", gl::glGenVertexArrays != nullptr},
        {"glBindVertexArray", gl::glBindVertexArray != nullptr}, {"glDeleteVertexArrays", gl::glDeleteVertexArrays != nullptr},
        {"glGenFramebuffers", gl::glGenFramebuffers != nullptr}, {"glDeleteFramebuffers", gl::glDeleteFramebuffers != nullptr},
        {"glFenceSync", gl::glFenceSync != nullptr},             {"glClientWaitSync", gl::glClientWaitSync != nullptr},
        {"glDeleteSync", gl::glDeleteSync != nullptr},
    };
    // The first missing function ends Init, so the log names that one and not others that may be
    // missing too.
    for (const Required& r : required) {
        if (!r.present) {
            YQ_LOG_ERROR("Failed to load function {}", r.name);
            YQ_LOG_ERROR("Failed to initialize OpenGL context");
            return false;
        }
    }

    defaultAttachments_ = DefaultAttachmentsOf(depthMode);
    gl::glGenVertexArrays(1, &defaultVertexArray_);
    // A core profile context rejects drawing with no vertex array bound, so this one serves as the
    // default; ResetState binds it again.
    gl::glBindVertexArray(defaultVertexArray_);
    gl::glGenFramebuffers(1, &readbackFramebuffer_);

    InitCaps();
    // InitCaps has to come first, as it reads the maxLabelLength_ used below. The stored level is
    // what the context can honour and may be lower than the one asked for.
    features_.debugLevel = InitDebugging(params.options.debugLevel);
    if (features_.debugLevel != 0 && gl::glObjectLabel && maxLabelLength_ > 1) {
        constexpr std::string_view label = "Texture Readback FBO";
        // GL demands that a label be shorter than its limit, hence the minus one: with a limit of
        // 256 up to 255 characters pass, and these 20 go through whole.
        gl::glObjectLabel(GL_FRAMEBUFFER, readbackFramebuffer_,
                          GLsizei(std::min<std::size_t>(label.size(), std::size_t(maxLabelLength_ - 1))), label.data());
    }
    features_.preferAsyncBufferTransfers = params.options.preferAsyncBufferTransfers ? 1 : 0;
    InitFeatures(params.options.uploadStaging);
    // Storage buffers are core from 4.3 on desktop and from 3.1 on ES, so the version number
    // counts only together with the es flag: 3.1 is enough on ES and not on desktop.
    const bool shaderStorage = HasExtension("GL_ARB_shader_storage_buffer_object") ||
                               (version_.es && version_.AtLeast(3, 1)) || (!version_.es && version_.AtLeast(4, 3));
    // The cache is sized from limits_, which InitCaps has filled, so this cannot move above that
    // call.
    stateCache_.ResetToCaps(limits_, shaderStorage);
    stateCache_.SetEnabled(params.options.stateCache);
    // glGetError hands out recorded errors one at a time, so they are drained in a loop. Otherwise
    // a later check would blame an unrelated call for an error from start-up.
    while (gl::glGetError() != GL_NO_ERROR) {
        // Limit queries a driver rejects leave errors behind; they are recorded as 0.
    }
    return true;
}

// Without glGetStringi the set stays empty and optional features look absent; Init turns such a
// context away shortly afterwards.
void BackendGL::InitExtensions() {
    extensions_.clear();
    if (!gl::glGetStringi)
        return;
    // A failed query gives 0 and a negative claim is raised to 0, so the loop does not run; a
    // claim of 20000 is cut to 16384.
    const GLint count = std::clamp(GetInt(GL_NUM_EXTENSIONS), 0, kMaxExtensions);
    for (GLint i = 0; i < count; ++i) {
        const GLubyte* name = gl::glGetStringi(GL_EXTENSIONS, GLuint(i));
        if (!name) {
            YQ_LOG_WARN("invalid extesion name");
            continue;
        }
        extensions_.insert(SafeGLString(name));
    }
}

// Turns the version, the extensions and the integer limits into caps_, limits_ and
// maxLabelLength_, logging many of them on the way. The extension set has to be complete before
// this runs.
void BackendGL::InitCaps() {
    YQ_LOG_INFO("Renderer: {}", SafeGLString(gl::glGetString(GL_RENDERER)));
    YQ_LOG_INFO("Vendor: {}", SafeGLString(gl::glGetString(GL_VENDOR)));
    YQ_LOG_INFO("Version: {}", SafeGLString(gl::glGetString(GL_VERSION)));
    glslVersionLine_ = "#version 330 core\n";

    BackendCaps& c = caps_;
    c.drawingCommands = 0;
    if (version_.AtLeast(3, 2) || HasExtension("GL_ARB_draw_elements_base_vertex") ||
        HasExtension("GL_EXT_draw_elements_base_vertex") || HasExtension("GL_OES_draw_elements_base_vertex"))
        c.drawingCommands |= DrawingCommandsBaseVertex;
    // Base instance support also brings the form combined with base vertex, so both bits are set
    // together. Base vertex alone, tested above, is already there from version 3.2.
    if (version_.AtLeast(4, 2) || HasAnyExtension("GL_ARB_base_instance", "GL_EXT_base_instance"))
        c.drawingCommands |= DrawingCommandsBaseInstance | DrawingCommandsBaseVertexBaseInstance;

    const auto set = [&c](PixelFormat f, bool on) { c.pixelFormatSupported[std::size_t(f)] = on; };
    // A first pass by index: index 6, for example, starts as supported and index 17 as
    // unsupported. The set calls below overwrite single formats from the extensions, so they have
    // to follow this loop.
    for (std::uint32_t f = 0; f < kPixelFormatCount; ++f)
        c.pixelFormatSupported[f] = f <= 6 || (f >= 11 && f <= 16) || (f >= 18 && f <= 25) || f >= 41;
    set(PixelFormat::BGRA8888, HasExtension("GL_EXT_texture_format_BGRA8888"));
    const bool srgb = HasAnyExtension("GL_EXT_texture_sRGB", "GL_EXT_sRGB");
    set(PixelFormat::SRGB888, srgb);
    set(PixelFormat::SRGB888A8, srgb);
    const bool s3tc = HasAnyExtension("GL_EXT_texture_compression_s3tc", "GL_WEBGL_compressed_texture_s3tc");
    set(PixelFormat::DXT1, s3tc || HasExtension("GL_EXT_texture_compression_dxt1"));
    set(PixelFormat::DXT1_with_ALPHA, s3tc || HasExtension("GL_EXT_texture_compression_dxt1"));
    set(PixelFormat::DXT3, s3tc);
    set(PixelFormat::DXT5, s3tc);
    const bool atc = HasAnyExtension("GL_AMD_compressed_ATC_texture", "GL_ATI_compressed_texture_atitc") ||
                     HasExtension("GL_ATI_texture_compression_atitc");
    set(PixelFormat::ATC_RGB, atc);
    set(PixelFormat::ATC_RGBEA, atc);
    set(PixelFormat::ATC_RGBIA, atc);
    set(PixelFormat::ETC_RGB, HasExtension("GL_OES_compressed_ETC1_RGB8_texture"));
    const bool es3 = HasAnyExtension("GL_ARB_ES3_compatibility", "GL_WEBGL_compressed_texture_etc");
    set(PixelFormat::ETC2_RGB, es3 || HasExtension("GL_OES_compressed_ETC2_RGB8_texture"));
    set(PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA,
        es3 || HasExtension("GL_OES_compressed_ETC2_punchthroughA_RGBA8_texture"));
    set(PixelFormat::ETC2_RGBA, es3 || HasExtension("GL_OES_compressed_ETC2_RGBA8_texture"));
    const bool pvrtc = HasExtension("GL_IMG_texture_compression_pvrtc");
    for (PixelFormat f : {PixelFormat::PVRTC4_RGB, PixelFormat::PVRTC2_RGB, PixelFormat::PVRTC4_RGBA,
                          PixelFormat::PVRTC2_RGBA})
        set(f, pvrtc);

    // Compressed formats the driver reports beyond what the extensions promise. The
    // list is written by the driver at the length it claims: a claim beyond any real
    // driver's is not queried at all.
    const GLint compressedCount = GetInt(GL_NUM_COMPRESSED_TEXTURE_FORMATS);
    if (compressedCount > 0 && compressedCount <= 1024) {
        std::vector<GLint> formats(std::size_t(compressedCount), 0);
        gl::glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, formats.data());
        for (const GLint f : formats) {
            const PixelFormat pf = PixelFormatFromGL(GLenum(f));
            // This pass only reports. A format that the driver lists but the table lacks is
            // logged, and the table stays as the extensions left it; values that map to no known
            // format are passed over.
            if (pf != PixelFormat::Unknown && !c.pixelFormatSupported[std::size_t(pf)])
                YQ_LOG_WARN("Compressed texture format {} is not detected as supported by GL ext",
                            GetPixelFormatDescriptor(pf).name);
        }
    }

    // Include probe: the fourth built-in shader text compiles only where the
    // include and line-directive extensions can be enabled.
    const auto sources = GetBuiltinShaderSources();
    // The size test makes index 3 valid. With fewer than four sources, or none, the probe does not
    // run and the cap is false.
    c.shaderIncludeExtensions = sources && sources->size() >= 4 && ProbeIncludeSupport(glslVersionLine_, (*sources)[3]);

    // A driver's claim beyond the descriptions' own limit is held to that limit.
    const GLint maxTexture = GetInt(GL_MAX_TEXTURE_SIZE);
    // A rejected query reads as 0 and falls back to 2048.
    c.maxTextureSize = maxTexture > 0 ? std::min<GLint>(maxTexture, GLint(ResourceLimits::kMaxTextureExtent)) : 2048;
    c.doubles = version_.AtLeast(4, 1) ||
                (HasExtension("GL_ARB_gpu_shader_fp64") && HasExtension("GL_ARB_vertex_attrib_64bit"));
    c.clampToBorder = true;
    c.multiViewSupported = HasAnyExtension("GL_OVR_multiview", "GL_OVR_multiview2");
    // The view limit belongs to the extension. Without it the query would raise a GL error, so it
    // is left out and 0 is stored.
    c.multiViewMaxViews = c.multiViewSupported ? GetInt(0x9631 /* GL_MAX_VIEWS_OVR */) : 0;
    c.immutableBuffers = version_.AtLeast(4, 4) || HasAnyExtension("GL_ARB_buffer_storage", "GL_EXT_buffer_storage");

    InitShaderPrecisions();

    YQLog& log = YQLog::Get();
    const GLint alignment = GetInt(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT);
    // A failed query's 0 is raised to 1, which keeps the value usable as a divisor when offsets
    // are rounded. The log line below still shows the driver's own figure.
    c.uniformBufferAlignment = std::max(alignment, 1);
    log.SetValue("Renderer/Limits/Uniform Buffer Alignment", float(alignment));
    log.SetValue("Renderer/Limits/Max Vertex U. Blocks", float(GetInt(GL_MAX_VERTEX_UNIFORM_BLOCKS)));
    log.SetValue("Renderer/Limits/Max Fragment U. Blocks", float(GetInt(GL_MAX_FRAGMENT_UNIFORM_BLOCKS)));
    log.SetValue("Renderer/Limits/Max Geometry U. Blocks", float(GetInt(GL_MAX_GEOMETRY_UNIFORM_BLOCKS)));
    log.SetValue("Renderer/Limits/Max Compute U. Blocks", float(GetInt(GL_MAX_COMPUTE_UNIFORM_BLOCKS)));
    log.SetValue("Renderer/Limits/Max Uniform Block Size", float(GetInt(GL_MAX_UNIFORM_BLOCK_SIZE)));
    log.SetValue("Renderer/Limits/Max Texture Array Size", float(GetInt(GL_MAX_ARRAY_TEXTURE_LAYERS)));
    maxLabelLength_ = GetInt(GL_MAX_LABEL_LENGTH);
    log.SetValue("Renderer/Limits/Max Debug Label Length", float(maxLabelLength_));
    log.SetValue("Renderer/Limits/Max Debug Message Length", float(GetInt(GL_MAX_DEBUG_MESSAGE_LENGTH)));
    // The limits size the state cache: the driver's claims are kept within bounds
    // no real device exceeds.
    const GLint textureUnits = GetInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    const GLint uniformBindings = GetInt(GL_MAX_UNIFORM_BUFFER_BINDINGS);
    const GLint storageBindings = GetInt(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS);
    const GLint vertexAttribs = GetInt(GL_MAX_VERTEX_ATTRIBS);
    log.SetValue("Renderer/Limits/Max Texture Unit Count", float(textureUnits));
    log.SetValue("Renderer/Limits/Uniform Buffer Bindings", float(uniformBindings));
    log.SetValue("Renderer/Limits/Storage Buffer Bindings", float(storageBindings));
    log.SetValue("Renderer/Limits/Max Vertex Attribs", float(vertexAttribs));
    // The log has the raw figures, limits_ the clamped ones: a claim of 100000 texture units
    // becomes 1024, and a failed query stays 0. Vertex attributes stop at 256 instead.
    limits_.textureUnits = std::uint32_t(std::clamp(textureUnits, 0, 1024));
    limits_.uniformBufferBindings = std::uint32_t(std::clamp(uniformBindings, 0, 1024));
    limits_.storageBufferBindings = std::uint32_t(std::clamp(storageBindings, 0, 1024));
    limits_.vertexAttributes = std::uint32_t(std::clamp(vertexAttribs, 0, 256));
}

// The table is rebuilt from empty on each call, and it stays empty where the extension or the
// function is absent.
void BackendGL::InitShaderPrecisions() {
    precisions_.clear();
    if (!HasExtension("GL_ARB_ES2_compatibility") || !gl::glGetShaderPrecisionFormat)
        return;
    constexpr const char* kPrecisionNames[] = {"LowFloat", "MediumFloat", "HighFloat", "LowInt", "MediumInt", "HighInt"};
    for (const auto& [stage, stageName] : {std::pair{ShaderType::Vertex, "Vertex"}, std::pair{ShaderType::Fragment, "Fragment"}}) {
        // operator[] creates the entry for the stage at once, so a stage can end up present with
        // an empty list.
        std::vector<ShaderPrecision>& list = precisions_[stage];
        for (std::uint32_t p = 0; p < 6; ++p) {
            GLint range[2] = {0, 0};
            GLint precision = 0;
            gl::glGetShaderPrecisionFormat(GetShaderStageGL(stage), GetPrecisionTypeGL(ShaderPrecisionType(p)), range,
                                           &precision);
            // GL reports ranges as base-2 logarithms, so 127 stands for magnitudes up to about 2
            // to the power of 127. When the upper value is still the preset 0, the type is left
            // out of the list.
            if (range[1] > 0)
                list.push_back({ShaderPrecisionType(p), range[0], range[1], precision});
        }
        if (list.empty())
            continue;
        YQ_LOG_INFO("Precisions for {} shader:", stageName);
        for (const ShaderPrecision& r : list)
            YQ_LOG_INFO(" range[{:3}, {:3}], precision {:3} for type {}", r.rangeMin, r.rangeMax, r.precision,
                        kPrecisionNames[std::uint32_t(r.type)]);
    }
}

// Compiles a throwaway vertex shader and reports whether that worked. Missing entry points, a text
// too long for GLint and a failed shader creation all count as no support. The shader is deleted
// before returning.
bool BackendGL::ProbeIncludeSupport(std::string_view versionLine, std::string_view probe) {
    if (!gl::glCreateShader || !gl::glShaderSource || !gl::glCompileShader || !gl::glGetShaderiv || !gl::glDeleteShader ||
        versionLine.size() > std::size_t(INT32_MAX) || probe.size() > std::size_t(INT32_MAX))
        return false;
    const GLuint shader = gl::glCreateShader(GL_VERTEX_SHADER);
    if (shader == 0)
        return false;
    // GLSL wants the version line ahead of the rest, so it is the first of the two strings.
    // Lengths are passed because a string_view need not end in a null.
    const GLchar* texts[] = {versionLine.data(), probe.data()};
    const GLint lengths[] = {GLint(versionLine.size()), GLint(probe.size())};
    gl::glShaderSource(shader, 2, texts, lengths);
    gl::glCompileShader(shader);
    GLint status = GL_FALSE;
    gl::glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    gl::glDeleteShader(shader);
    return status == GL_TRUE;
}

// Decides from its arguments alone, without GL calls. A request for 3 on an ordinary context falls
// to 1, and without object labels the result is 0 whatever was asked. With everything present the
// request passes unchanged.
std::uint8_t BackendGL::DecideDebugLevel(std::uint8_t requested, bool haveCallback, bool haveControl,
                                         bool debugContext, bool haveObjectLabel) {
    std::uint8_t level = requested;
    // Without a callback, a debug context or severity filtering, driver messages
    // cannot be shown as asked: labels and markers remain.
    if (level > 1 && (!haveCallback || !haveControl || !debugContext))
        level = 1;
    return haveObjectLabel ? level : 0;
}

// Levels 0 and 1 skip the callback setup. debugContext then keeps its initial true, which does no
// harm because DecideDebugLevel looks at it only above level 1.
std::uint8_t BackendGL::InitDebugging(std::uint8_t level) {
    const bool haveCallback = gl::glDebugMessageCallback != nullptr;
    const bool haveControl = gl::glDebugMessageControl != nullptr;
    bool debugContext = true;
    if (level > 1) {
        // The callback and the severity filter are set up before the context is
        // asked whether it is a debug one: a driver that reports on an ordinary
        // context is then still heard, though the level drops to 1.
        if (haveCallback)
            gl::glDebugMessageCallback(&OGLDebugCallback, this);
        else
            YQ_LOG_WARN("Unable to setup debug callback, because glDebugMessageCallback is not present");
        if (haveControl) {
            // Level 2 lets medium and high messages through; level 3 and up add low ones and
            // notifications. Each severity is set explicitly, so the driver's own defaults do not
            // matter.
            const GLboolean low = level >= 3 ? GL_TRUE : GL_FALSE;
            gl::glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_NOTIFICATION, 0, nullptr, low);
            gl::glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_LOW, 0, nullptr, low);
            gl::glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_MEDIUM, 0, nullptr, GL_TRUE);
            gl::glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_HIGH, 0, nullptr, GL_TRUE);
        } else {
            YQ_LOG_WARN("Unable to setup debug callback, because glDebugMessageControl is not present");
        }
        debugContext = (GetInt(GL_CONTEXT_FLAGS) & GL_CONTEXT_FLAG_DEBUG_BIT) != 0;
        if (!debugContext)
            YQ_LOG_WARN("OpenGL debug context requested, but it was not possible to create one");
    }
    return DecideDebugLevel(level, haveCallback, haveControl, debugContext, gl::glObjectLabel != nullptr);
}

// Staging has to be asked for: only 1 can turn it on, so -1, which InitFeatures logs as the
// platform default, gives off.
bool BackendGL::DecideUploadStaging(std::int8_t option, GLVersion version) {
    return option == 1 && version.AtLeast(3, 1);
}

void BackendGL::InitFeatures(std::int8_t uploadStaging) {
    const bool on = DecideUploadStaging(uploadStaging, version_);
    YQ_LOG_INFO("RenderUploadStaging: {} ({}{})", on ? "on" : "off",
                uploadStaging == -1 ? "platform default" : "command line",
                uploadStaging == 1 && !version_.AtLeast(3, 1) ? ", unsupported by this GL version" : "");
    features_.stagedUploads = on ? 1 : 0;
}

void BackendGL::ProcessDeferredReleases() {
    // Finishing programs, creating declared resources and destroying released
    // ones all make GL calls: another thread hands the whole step to the render
    // thread through the runner (nothing happens without one).
    if (!IsRenderThread()) {
        // The lambda calls this method again; on the render thread the test above no longer
        // applies and the real work runs. The returned true only tells the runner that the step
        // was done.
        RunOnRenderThread([this] {
            ProcessDeferredReleases();
            return true;
        });
        return;
    }
    if (contextOpen_)
        programCache_->PollPendingPrograms();
    ProcessPendingCreations();
    // This has to precede the program sweep below. The other way round, programs freed by these
    // pipelines would stay until the next call.
    CollectReleasedSlots();
    // Pipelines released above give back their programs.
    programCache_->CollectReleased();
}

// Created on first use. Code that must not bring a replay into being, such as Update or
// PublishSealedFrame, tests frameReplay_ itself instead.
RenderFrameReplayGL& BackendGL::GetFrameReplayGL() {
    if (!frameReplay_)
        frameReplay_ = std::make_unique<RenderFrameReplayGL>();
    return *frameReplay_;
}

// Upkeep that can run without a swap. The replay is polled only on the render thread with an open
// context, since its fences belong to that context.
void BackendGL::Update() {
    ProcessDeferredReleases();
    PollAsyncReads();
    if (frameReplay_ && IsRenderThread() && contextOpen_)
        frameReplay_->Poll();
}

// Drops what the previous frame left behind. The bookkeeping is reset even without a context; only
// the GL part is skipped then.
void BackendGL::ResetState() {
    AdoptPendingBuiltinShaderSources();
    frameReplayed_ = false;
    lastDraw_.valid = false;
    if (frameReplay_)
        frameReplay_->SweepCapturedTargets();
    if (!contextOpen_)
        return;
    gl::glBindVertexArray(defaultVertexArray_);
    // With this option on, the viewport counts as unknown and the cached state is sent to GL
    // again, which evens out changes made by GL calls that went around the cache.
    if (forceGLStateRefresh_) {
        viewportValid_ = false;
        stateCache_.ApplyAll();
    }
}

bool BackendGL::BeginFrame(std::uint64_t, std::uint64_t, std::uint32_t) {
    // A frame the caller drives itself still needs the replay, which also keeps
    // the targets and geometry the fullscreen passes share.
    GetFrameReplayGL();
    ResetState();
    // Present reads this flag and leaves out FinishExecution for a frame the caller began itself.
    frameBegun_ = true;
    return true;
}

// Starts the queued commands without waiting for them, while Finish blocks until the GPU is done.
// Both test contextOpen_ inside the lambda, so the test happens where the GL call is made.
bool BackendGL::Flush(std::uint32_t) {
    return RunOnRenderThread([this] {
        if (!contextOpen_)
            return false;
        gl::glFlush();
        return true;
    });
}

bool BackendGL::Finish(std::uint32_t) {
    return RunOnRenderThread([this] {
        if (!contextOpen_)
            return false;
        gl::glFinish();
        return true;
    });
}

void BackendGL::SetViewportScissor(const RectI& viewport, bool scissorEnabled, const RectI& scissor, bool force) {
    const auto same = [](const RectI& a, const RectI& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    // Clearing the flag makes the comparison below count as a change, so the viewport goes to GL
    // even when its rectangle is the same.
    if (force)
        viewportValid_ = false;
    if (!viewportValid_ || !same(viewport, viewport_))
        gl::glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    stateCache_.SetScissorTest(scissorEnabled);
    if (scissorEnabled && (!viewportValid_ || !same(scissor, scissor_)))
        gl::glScissor(scissor.x, scissor.y, scissor.width, scissor.height);
    viewport_ = viewport;
    if (scissorEnabled)
        scissor_ = scissor;
    viewportValid_ = true;
}

GLsync BackendGL::InsertFence(RenderStats* timing) { return InsertFenceGL(timing); }

// The map owns its sync objects, so they are deleted before it is emptied. This needs the open
// context that ReleaseGLResources has tested for before the call.
void BackendGL::DeleteFences() {
    for (auto& [index, fence] : presentFences_)
        gl::glDeleteSync(fence);
    presentFences_.clear();
    bufferFences_.Shutdown();
}

// Ends a frame: deferred work and finished reads first, then the old fences, the new fence and the
// swap. False means a closed context or a failed swap, and in the second case the frame has still
// been counted and fenced.
bool BackendGL::Present(std::uint64_t* presentIndex) {
    if (!contextOpen_)
        return false;
    ProcessDeferredReleases();
    PollAsyncReads();
    // A begun or replayed frame has finished its execution already.
    if (frameReplay_ && IsRenderThread() && !frameBegun_ && !frameReplayed_)
        frameReplay_->FinishExecution();
    // Poll, never wait: a fence that has not signalled stays for the next Present.
    for (auto it = presentFences_.begin(); it != presentFences_.end();) {
        // A timeout of 0 only asks for the state. erase returns the next entry, so the iterator is
        // advanced by hand only when the fence stays.
        if (gl::glClientWaitSync(it->second, 0, 0) == GL_ALREADY_SIGNALED) {
            gl::glDeleteSync(it->second);
            it = presentFences_.erase(it);
        } else {
            ++it;
        }
    }
    // Counted after the finished fences are gone and before the new one is added, so six entries
    // mean six earlier frames still running. This is only logged; presenting goes on.
    if (presentFences_.size() >= kSwapChainLength)
        YQ_LOG_ERROR("{} unfinished frames, swapchain length {}?", presentFences_.size(), kSwapChainLength);
    // The fence sits behind the frame's commands and ahead of the swap. With presentCount_ at 7 it
    // is stored under 7, the caller receives 7 and the counter moves to 8.
    if (GLsync fence = gl::glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0))
        presentFences_[presentCount_] = fence;
    // The frame's uses of mapped buffers are fenced here, so that the next frame's
    // writes find them done and go in place.
    if (bufferFences_.GetPendingSerial() != 0)
        bufferFences_.InsertPending();
    bufferFences_.PollCompleted();
    if (presentIndex)
        *presentIndex = presentCount_;
    ++presentCount_;
    if (!platform_->Swap()) {
        YQ_LOG_ERROR("SwapBuffers failed: {}", platform_->LastError());
        return false;
    }
    return true;
}

// Waits up to timeoutNs for a frame, by the index Present gave out. False covers a timeout and a
// failed wait as well as a closed context and a call from another thread, so it does not prove
// that the frame is still running.
bool BackendGL::WaitForFrameRenderingIsComplete(std::uint64_t presentIndex, std::uint64_t timeoutNs) {
    if (!contextOpen_ || !IsRenderThread())
        return false;
    // The map holds only fences that have not been retired, so an absent index counts as complete,
    // including one whose fence could not be created.
    const auto it = presentFences_.find(presentIndex);
    if (it == presentFences_.end())
        return true; // its fence has signalled and was retired by a later Present
    // The fence stays: Present retires it once it has signalled.
    const GLenum status = gl::glClientWaitSync(it->second, 0, GLuint64(timeoutNs));
    // Both values mean that the fence has signalled: the first before the call, the second during
    // the wait.
    if (status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED)
        return true;
    if (status != GL_TIMEOUT_EXPIRED)
        YQ_LOG_ERROR("glClientWaitSync failed");
    return false;
}

// Tries the requested interval once. Unlike in Init, a refused adaptive mode is not replaced by
// plain sync; the caller gets false and can choose another mode.
bool BackendGL::SetSwapInterval(VSyncMode mode) {
    if (!contextOpen_)
        return false;
    const int interval = SwapIntervalOf(mode);
    if (platform_->SetSwapInterval(interval))
        return true;
    YQ_LOG_WARN("SDL_GL_SetSwapInterval({}) failed with error {}", interval, platform_->LastError());
    return false;
}

// The size is written before the format is known, so the contents of out count only when this
// returns true.
bool BackendGL::QuerySwapChainInfo(SwapChainInfo& out) {
    int w = 0, h = 0;
    if (!platform_ || !platform_->GetDrawableSize(&w, &h) || w < 0 || h < 0) {
        YQ_LOG_ERROR("Failed to query surface size");
        return false;
    }
    out.width = std::uint32_t(w);
    out.height = std::uint32_t(h);
    sdl::GLFramebufferBits bits;
    PixelFormat format = PixelFormat::Unknown;
    const bool haveBits = platform_->GetFramebufferBits(&bits);
    if (haveBits) {
        struct Row {
            int r, g, b, a;
            PixelFormat format;
        };
        constexpr Row rows[] = {
            {8, 8, 8, 8, PixelFormat::RGBA8888}, {8, 8, 8, 0, PixelFormat::RGB888},
            {10, 10, 10, 2, PixelFormat::RGB10A2}, {4, 4, 4, 4, PixelFormat::RGBA4444},
            {5, 6, 5, 0, PixelFormat::RGB565},   {5, 5, 5, 1, PixelFormat::RGBA5551},
        };
        // All four bit counts have to agree: 8/8/8/0 gives RGB888, while 10/10/10/0 matches no row
        // and ends as a failure.
        for (const Row& r : rows)
            if (bits.red == r.r && bits.green == r.g && bits.blue == r.b && bits.alpha == r.a) {
                format = r.format;
                break;
            }
    }
    if (format == PixelFormat::Unknown) {
        YQ_LOG_ERROR("Failed to query surface format");
        // The cause, for whoever looks further: a failed query or bits no format has.
        if (haveBits)
            YQ_LOG_DEBUG("surface bits {}/{}/{}/{} match no format", bits.red, bits.green, bits.blue, bits.alpha);
        else
            YQ_LOG_DEBUG("surface bits query failed: {}", platform_->LastError());
        return false;
    }
    out.format = format;
    return true;
}

// True means that a group was pushed and an EndRegion is due for it. At debug level 0, without the
// function or on another thread, GL is not touched and the result is false.
bool BackendGL::BeginRegion(std::string_view name) {
    if (features_.debugLevel == 0 || !gl::glPushDebugGroup || !IsRenderThread())
        return false;
    // A limit of 0 or 1 gives a cap of 0 and so an empty name; with a limit of 64, names are cut
    // to 63 characters.
    const std::size_t cap = maxLabelLength_ > 1 ? std::size_t(maxLabelLength_ - 1) : 0;
    gl::glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, GLsizei(std::min(name.size(), cap)), name.data());
    return true;
}

bool BackendGL::EndRegion() {
    if (features_.debugLevel == 0 || !gl::glPopDebugGroup || !IsRenderThread())
        return false;
    gl::glPopDebugGroup();
    return true;
}

bool BackendGL::InsertMarker(std::string_view text) {
    if (features_.debugLevel == 0 || !gl::glDebugMessageInsert || !IsRenderThread())
        return false;
    gl::glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 0, GL_DEBUG_SEVERITY_NOTIFICATION,
                             GLsizei(text.size()), text.data());
    return true;
}

bool BackendGL::SubmitFrame(SubmittedFrame&& frame) {
    // Until frames are replayed, a submitted frame clears the window so that every
    // turn shows a defined picture.
    const SubmittedFrame consumed = std::move(frame);
    // The frame has been taken over by now, so its contents are released on return even when this
    // refuses to draw.
    if (!contextOpen_ || !IsRenderThread())
        return false;
    // Going through the cache keeps its record of the clear colour in step with GL.
    stateCache_.SetClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    return true;
}

// Does not create the replay: without one the result is false and the frame stays with the caller.
bool BackendGL::PublishSealedFrame(std::unique_ptr<SealedFrame>& frame) {
    return frameReplay_ ? frameReplay_->PublishSealedFrame(frame) : false;
}

// Carries the request to the replay as a reservation, with the ticket as its lease id. request is
// overwritten only when the reservation is granted; otherwise it keeps its values and the returned
// number says which result it was.
int BackendGL::SubmitRequest(const FrameRequest& data, FrameRequest& request) {
    ExecutionReservation asked;
    asked.words = {data.frameNumber, data.frameValue, data.frameCount, data.sequence};
    ExecutionReservation granted;
    granted.leaseId = request.ticket;
    const ReservationResult result = GetFrameReplayGL().ReserveExecution(this, asked, granted);
    if (result == ReservationResult::Granted) {
        request = FrameRequest{granted.words[0], granted.words[1], granted.words[2], granted.words[3],
                               granted.leaseId};
    }
    return int(result);
}

// A ticket of 0 stands for no reservation, so nothing is cancelled then. Resetting the request at
// the end means that releasing it again does nothing more.
void BackendGL::ReleaseRequest(FrameRequest& request) {
    if (frameReplay_ && request.ticket != 0) {
        ExecutionReservation held;
        held.leaseId = request.ticket;
        frameReplay_->CancelReservation(held);
    }
    request = FrameRequest{};
}

std::unique_ptr<RecordedFrame> BackendGL::TakeShell() {
    return GetFrameReplayGL().TakeRecycledShell();
}

// Replays the pending frame and returns whether it was drawn. With no replay, no pending frame, a
// closed context or on another thread it returns false before touching the report.
bool BackendGL::ConsumePublishedFrame(CompletionReport& report, std::uint64_t a, std::uint64_t b) {
    if (!frameReplay_ || !frameReplay_->IsFramePending() || !contextOpen_ || !IsRenderThread())
        return false;
    // The record is kept for the whole call: the replay never swaps it.
    ScopedTimer ownerTime(renderStats_ ? &renderStats_->ownerExecuteMs : nullptr);
    // The frame's fence (inserted when its lease is released) and the polls of the
    // completion step count into the record during this step only.
    struct CompletionStatisticsScope {
        RenderFrameReplayGL& replay;
        ~CompletionStatisticsScope() { replay.SetCompletionStatistics(nullptr); }
    } completionStatistics{*frameReplay_};
    // The scope object above takes this pointer back on every way out, after FinishExecution has
    // run, so the replay does not hold on to the record between calls.
    frameReplay_->SetCompletionStatistics(renderStats_);
    const bool drawn = frameReplay_->ConsumeAndReplay(*this, report, a, b);
    // A nonzero id counts as a replayed frame even when drawn is false. Present then does not call
    // FinishExecution a second time; ResetState clears the flag.
    if (report.publicationId != 0)
        frameReplayed_ = true;
    frameReplay_->FinishExecution();
    return drawn;
}

} // namespace yq::render
