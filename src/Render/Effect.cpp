// Effects: keyed form, loading of stage sources, reload, parameter sets and the
// source text of each renderer-state variant (compilation: EffectVariants.cpp).
//
// Index: asset access; keyed form; loading; parameter sets; statistics and links;
// feature header and command-line defines; variant sources; registration.

#include "Render/Effect.h"

#include "Core/Asset/Asset.h"
#include "Core/CommandLine.h"
#include "Core/File/FilePath.h"
#include "Core/StringUtils.h"
#include "Core/Thread/Logging.h"
#include "Core/XNode.h"
#include "Core/YQTypeHandles.h"
#include "Render/PipelineParameters.h"
#include "Render/PreRender/Scene/ShaderFileLoader.h"
#include "Render/RenderEnums.h"
#include "Render/ShaderErrorLog.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace yq::render {

// ---- asset access -------------------------------------------------------------------------

std::shared_ptr<Asset> EffectAssetAccess::Resolve(AssetLink& link) { return link.Refresh().asset; }

bool EffectAssetAccess::IsShaderFile(Asset& asset) { return asset.type == kShaderFileType; }

bool EffectAssetAccess::LoadShaderFile(Asset& asset, const std::string& path, std::string& text,
                                       std::vector<std::string>& sourceFiles) {
    // Held in a local so the raw text stays alive while the includes are expanded from it.
    std::shared_ptr<const std::string> file = asset.GetShaderFile();
    if (!file) {
        YQ_LOG_ERROR("Failed to load shader file '{}'", path);
        return false;
    }
    text.clear();
    // The stage's own file comes first in the list, then the includes it used.
    const std::size_t listed = sourceFiles.size();
    // Stages share one list, so a path that an earlier stage has already added is not listed
    // twice.
    if (std::find(sourceFiles.begin(), sourceFiles.end(), path) == sourceFiles.end())
        sourceFiles.push_back(path);
    if (GetShaderFileLoader().LoadCollectingIncludes(path, file.get(), text, sourceFiles))
        return true;
    // Cuts off this stage's path and whatever includes were collected before the failure, so the
    // list is back to what earlier stages left.
    sourceFiles.resize(listed);
    return false;
}

namespace {

// The record a parameter-set asset holds once its value is loaded (parameter sets are
// registered handle types, so the value keeps the record behind a shared holder); null
// for an asset of another type or one whose value does not load.
template <class T>
const T* LoadedParameterSet(Asset& asset, std::uint16_t type) {
    // The type is tested twice. This test keeps a wrongly linked asset from being loaded at all;
    // the one after loading catches a value that stayed empty or has another type, which must not
    // be read as a T.
    if (asset.type != type)
        return nullptr;
    if (!asset.value.HasValue())
        asset.EnsureLoaded();
    if (asset.value.GetTypeId() != type)
        return nullptr;
    // The pointer is borrowed from the asset's value and is good only while the asset keeps that
    // value.
    return typeops::HandleObject<T>(asset.value.GetHeapPtr());
}

} // namespace

const BlendParameters* EffectAssetAccess::GetBlendParameters(Asset& asset) {
    return LoadedParameterSet<BlendParameters>(asset, kBlendParametersType);
}
const DepthStencilParameters* EffectAssetAccess::GetDepthStencilParameters(Asset& asset) {
    return LoadedParameterSet<DepthStencilParameters>(asset, kDepthStencilParametersType);
}

namespace {

// Guards the pointer below, not the object it points to.
std::mutex g_accessMutex;
std::shared_ptr<EffectAssetAccess> g_access;

} // namespace

// Falls back to the plain registry access when none has been set. The lock ends with the return,
// and the reference does not keep the object alive, so an access must not be replaced while
// another thread still works with it.
EffectAssetAccess& GetEffectAssetAccess() {
    static EffectAssetAccess fallback;
    std::lock_guard lock(g_accessMutex);
    return g_access ? *g_access : fallback;
}

// Passing null brings the fallback back.
void SetEffectAssetAccess(std::shared_ptr<EffectAssetAccess> access) {
    std::lock_guard lock(g_accessMutex);
    g_access = std::move(access);
}

// ---- keyed form --------------------------------------------------------------------------------

void XSerStringList(XNode& node, std::vector<std::string>& list, std::string_view key) {
    // Reading replaces the list, and a missing key leaves it empty. Writing adds the array even
    // for an empty list, so the key is present in the output.
    if (node.readMode) {
        list.clear();
        XNode* child = node.FindChild(key);
        if (!child)
            return;
        list.reserve(child->ChildCount());
        for (std::size_t i = 0; i < child->ChildCount(); ++i)
            list.push_back(child->Child(i)->AsString());
        return;
    }
    XNode* child = node.AddChild(key);
    XNode::SetArray(child->value);
    for (const std::string& s : list)
        child->AddValueChild()->SetString(s);
}

Effect::Effect() {
    depthStencilParams.assetType = kDepthStencilParametersType;
    blendParams.assetType = kBlendParametersType;
}

// One method serves both directions. On reading, a scalar or link whose key is missing keeps its
// present value, whereas a missing string list is emptied by XSerStringList. Enums are stored by
// name, not by number.
void Effect::XSer(XNode& node) {
    XSerShaderFileMap(node, shaderFiles, "shaderFiles");
    auto link = [&](const char* key, AssetLink& l) {
        if (node.readMode) {
            if (XNode* c = node.FindChild(key))
                l.XSer(*c);
        } else {
            l.XSer(*node.AddChild(key));
        }
    };
    link("depthStencilParams", depthStencilParams);
    link("blendParams", blendParams);
    if (node.readMode) {
        if (XNode* c = node.FindChild("polygonMode"))
            node.StringToEnum(polygonMode, c->AsString());
        if (XNode* c = node.FindChild("cullMode"))
            node.StringToEnum(cullMode, c->AsString());
        if (XNode* c = node.FindChild("overrideGeometryCullMode"))
            overrideGeometryCullMode = c->AsBool();
        if (XNode* c = node.FindChild("lineWidth"))
            lineWidth = float(c->AsDouble());
    } else {
        node.AddChild("polygonMode")->SetString(EnumToStringYQType(YQTypeOf<PolygonMode>(), std::int64_t(polygonMode)));
        node.AddChild("cullMode")->SetString(EnumToStringYQType(YQTypeOf<CullMode>(), std::int64_t(cullMode)));
        node.AddChild("overrideGeometryCullMode")->SetBool(overrideGeometryCullMode);
        node.AddChild("lineWidth")->SetDouble(double(lineWidth));
    }
    XSerStringList(node, defines, "defines");
    XSerStringList(node, rendererFlags, "rendererFlags");
    XSerStringList(node, attachmentMask, "attachmentMask");
    if (node.readMode)
        initialised = false;
}

// ---- loading ---------------------------------------------------------------------------------------

void Effect::InitAfterLoad() {
    // The flag is set before the work, so a failed load is not repeated on each call. Reload or a
    // fresh read through XSer clears it again; whether loading worked is told by the separate
    // loaded flag.
    if (initialised)
        return;
    initialised = true;
    // The expanded texts are dropped and the revision moves on before anything can fail, so even a
    // failed load does not leave sources of the previous state behind.
    expandedValid = false;
    ++expandedRevision;
    expandedVertexSource.clear();
    expandedFragmentSource.clear();
    loaded = false;
    shaderSources.clear();
    sourceFiles.clear();
    EffectAssetAccess& access = GetEffectAssetAccess();
    for (auto& [stage, link] : shaderFiles) {
        std::shared_ptr<Asset> asset = access.Resolve(link);
        if (!asset) {
            YQ_LOG_ERROR("Failed to find shader asset '{}' for effect {}", link.id.ToString(), name);
            return;
        }
        // Stages load one after another and the first failure ends the load. Stages before it keep
        // their text in shaderSources, but loaded stays false.
        if (!LoadShader(stage, *asset, sourceFiles)) {
            YQ_LOG_ERROR("Failed to load shader from asset '{}'", asset->fullPath);
            const std::string message =
                fmt::format("could not expand source of '{}' - check the log for the failing #include", asset->fullPath);
            ShaderErrorLog::Get().Report(name.c_str(), "Source", message.c_str());
            return;
        }
    }
    // The name lists become bit masks once all stages are in. After a failed load the masks
    // therefore still hold their earlier values.
    rendererFlagsMask = YQTypeGetFlagsFromEnumList<RendererStateFlags>(rendererFlags);
    // An effect file that names no attachments writes every attachment of its target:
    // an empty list read as "none" would make every such material draw invisibly.
    attachmentMaskBits =
        attachmentMask.empty() ? ~0ull : YQTypeGetFlagsFromEnumList<RTAttachmentFlags>(attachmentMask);
    loaded = true;
}

// Loads one stage's text into shaderSources and appends the files it used to the given list. A
// stage that fails has no entry afterwards.
bool Effect::LoadShader(ShaderType stage, Asset& asset, std::vector<std::string>& files) {
    if (stage == ShaderType::Unknown) {
        YQ_LOG_ERROR("Failed to load shader, because it was not possible to guess its type.Either provide the type "
                     "explicitly or supply a file with proper extension");
        return false;
    }
    EffectAssetAccess& access = GetEffectAssetAccess();
    if (!access.IsShaderFile(asset)) {
        YQ_LOG_ERROR("Failed to load shader file content. '{}'", asset.fullPath);
        return false;
    }
    // The lookup creates the entry so the text can be expanded in place, which is why the failure
    // path below has to erase it.
    std::string& text = shaderSources[stage];
    FilePath path = FilePath::FromUtf8(asset.fullPath);
    // Source paths are compared as plain text when the file list is built, so one file must not
    // appear with two kinds of slash.
    path.NormalizeSlashes();
    if (access.LoadShaderFile(asset, path.ToUTF8(), text, files))
        return true;
    YQ_LOG_ERROR("Failed to load shader from asset '{}'", asset.fullPath);
    shaderSources.erase(stage);
    return false;
}

// Compiled shaders go first, so after a failed reload the effect has none rather than outdated
// ones. The reload count rises in both cases.
void Effect::Reload() {
    compiledShaders.clear();
    // Dropping the cached asset pointers makes InitAfterLoad resolve the links from their ids
    // again.
    for (auto& [stage, link] : shaderFiles)
        link.asset.reset();
    // Without this InitAfterLoad would return at once.
    initialised = false;
    InitAfterLoad();
    ++reloadCount;
}

// ---- parameter sets ------------------------------------------------------------------------------

const BlendParameters& Effect::GetBlendParameters() {
    // An unset link, an asset of another type and a value that does not load all end in the
    // defaults. The reference points into the asset, which the local pointer stops holding on
    // return, so use it at once and do not keep it across a reload.
    EffectAssetAccess& access = GetEffectAssetAccess();
    if (std::shared_ptr<Asset> asset = access.Resolve(blendParams))
        if (const BlendParameters* p = access.GetBlendParameters(*asset))
            return *p;
    return DefaultBlendParameters();
}

// Same fallback and lifetime rules as for the blend parameters.
const DepthStencilParameters& Effect::GetDepthStencilParameters() {
    EffectAssetAccess& access = GetEffectAssetAccess();
    if (std::shared_ptr<Asset> asset = access.Resolve(depthStencilParams))
        if (const DepthStencilParameters* p = access.GetDepthStencilParameters(*asset))
            return *p;
    return DefaultDepthStencilParameters();
}

// ---- statistics and links ------------------------------------------------------------------------

std::uint64_t Effect::GetMemoryUsage() const {
    // An estimate. The object's size already covers the name's string object, so just its buffer
    // is added, while list elements count with both object and buffer. Capacity is used because
    // reserved memory is occupied too. Shader files count a flat 44 bytes, so two add 88; source
    // texts and compiled shaders are not included.
    std::uint64_t n = sizeof(Effect) + name.capacity();
    n += defines.capacity() * sizeof(std::string);
    for (const std::string& d : defines)
        n += d.capacity();
    n += 44ull * shaderFiles.size();
    n += sourceFiles.capacity() * sizeof(std::string);
    for (const std::string& f : sourceFiles)
        n += f.capacity();
    return n;
}

void Effect::CollectAssetLinks(AssetLinkSet& links) {
    // A dependency is the link itself: a shader file that is missing now is still one.
    for (const auto& [stage, link] : shaderFiles)
        links.Add(link);
    links.Add(depthStencilParams);
    links.Add(blendParams);
}

// ---- feature header and command-line defines -------------------------------------------------------

const std::string& FeatureHeader(std::uint64_t state) {
    // One cache for the frame thread, the only thread building sources.
    static thread_local std::uint64_t cachedState = 0;
    // Starts empty, which is the right text for the starting state 0. The returned reference
    // changes with the next call for another state on the same thread, so callers copy it.
    static thread_local std::string cached;
    if (state == cachedState)
        return cached;
    // The order here is the order of the lines in the header. A state with shadows and fog gives
    // the YQ_ENABLE_SHADOWS line followed by the YQ_ENABLE_FOG line, and a bit without a row adds
    // nothing.
    static constexpr std::pair<std::uint64_t, const char*> kLines[] = {
        {RendererStateMultiView, "#define YQ_USE_MULTI_VIEW\n"}, {RendererStateShadows, "#define YQ_ENABLE_SHADOWS\n"},
        {RendererStateFog, "#define YQ_ENABLE_FOG\n"},           {RendererStateLighting, "#define YQ_ENABLE_LIGHTING\n"},
        {RendererStatePBR, "#define YQ_ENABLE_PBR\n"},           {RendererStateIBL, "#define YQ_ENABLE_IBL\n"},
        {RendererStateDepthPass, "#define YQ_DEPTH_PASS\n"},     {RendererStateVR, "#define YQ_VR\n"},
        {RendererStateRASibGrouping, "#define RA_SIBLING_GROUPING 2\n"},
    };
    cached.clear();
    for (const auto& [bit, line] : kLines)
        if (state & bit)
            cached += line;
    cachedState = state;
    return cached;
}

namespace {

struct CompiledDefine {
    std::regex pattern;
    std::vector<std::string> lines;
};

// Guards the list, its generation number and the compile statistics.
std::mutex g_defineMutex;
// Unset means not parsed yet. A list that is set but empty means the command line has no defines,
// and it is not parsed again.
std::optional<std::vector<CompiledDefine>> g_defines;
// Bumped whenever the list is built or dropped, so per-effect match caches expire.
std::uint64_t g_definesGeneration = 1;
// Written by the client's thread, read by whichever thread builds an effect's source
// (preload workers too): replaced and copied as a whole under its own lock.
std::mutex g_graphicsOptionMutex;
std::string g_graphicsOptionDefines;
ShaderCompileStatistics g_compileStats;

// A command line without options and words counts as not set up yet.
bool CommandLineExists(const CommandLine& c) { return !c.GetOptions().empty() || !c.GetPositionalWords().empty(); }

// The process-wide list, built the first time a source is built while the process
// command line exists; patterns are compiled once here.
const std::vector<CompiledDefine>* ProcessDefines() {
    // The pointer returned outlives the lock, so ResetCommandLineDefines must not run while a
    // source is being built.
    std::lock_guard lock(g_defineMutex);
    if (!g_defines) {
        const CommandLine& c = CommandLine::ProcessWide();
        // Leaving the list unset here lets a later build try again once the command line has been
        // filled.
        if (!CommandLineExists(c))
            return nullptr;
        std::vector<CompiledDefine> list;
        // Compiling cannot fail on the pattern's syntax here, because the parser has already
        // dropped patterns that the same grammar rejects.
        for (CommandLineDefine& d : ParseCommandLineDefines(c))
            list.push_back({std::regex(d.pattern, std::regex::ECMAScript), std::move(d.lines)});
        g_defines = std::move(list);
        ++g_definesGeneration;
    }
    return &*g_defines;
}

} // namespace

// Reads effect_defines0 to effect_defines99, and gaps in the numbering are fine. The value
// "ui.*;#define A 1;#define B 2" gives the pattern "ui.*" and two lines. A bad entry is logged and
// skipped without affecting the others.
std::vector<CommandLineDefine> ParseCommandLineDefines(const CommandLine& commandLine) {
    std::vector<CommandLineDefine> out;
    for (int n = 0; n < 100; ++n) {
        const std::string option = fmt::format("effect_defines{}", n);
        const std::string* value = commandLine.GetOption(option);
        if (!value || value->empty())
            continue;
        std::vector<std::string> parts = StringUtils::Split(*value, ";", false);
        // A pattern without at least one line after it would add nothing.
        if (parts.size() < 2) {
            YQ_LOG_ERROR("Invalid CLI define: {}", *value);
            continue;
        }
        try {
            // A trial compile whose result is thrown away: the syntax error shows up here, where
            // the option can still be named in the log.
            std::regex check(parts[0], std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            YQ_LOG_ERROR("Invalid CLI define pattern in {}: '{}' ({})", option, parts[0], e.what());
            continue;
        }
        CommandLineDefine d;
        d.pattern = std::move(parts[0]);
        // The pattern in the first part has been moved out already, so the lines start at the
        // second.
        d.lines.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
        out.push_back(std::move(d));
    }
    return out;
}

void ResetCommandLineDefines() {
    // The next build parses the command line anew, and the new generation expires the text cached
    // in the effects.
    std::lock_guard lock(g_defineMutex);
    g_defines.reset();
    ++g_definesGeneration;
}

void SetGraphicsOptionDefines(std::string text) {
    std::lock_guard lock(g_graphicsOptionMutex);
    // The swap leaves the old text in the parameter, so it is freed after the lock has been
    // released.
    g_graphicsOptionDefines.swap(text);
}

std::string GetGraphicsOptionDefines() {
    std::lock_guard lock(g_graphicsOptionMutex);
    // The copy is made before the lock ends, so a reader cannot see a half-replaced text.
    return g_graphicsOptionDefines;
}

void AddShaderCompileTime(double seconds) {
    std::lock_guard lock(g_defineMutex);
    ++g_compileStats.count;
    g_compileStats.seconds += seconds;
}

ShaderCompileStatistics GetShaderCompileStatistics() {
    // Count and seconds are copied under one lock and therefore belong together.
    std::lock_guard lock(g_defineMutex);
    return g_compileStats;
}

// ---- variant sources ----------------------------------------------------------------------

namespace {

// The line feed is left out because callers split at it first. The carriage return is in, so
// "#undef FOO\r" from a file with Windows line ends still gives "FOO".
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The first two words of a line (separated by white space).
std::pair<std::string_view, std::string_view> TwoWords(std::string_view line) {
    // Skips white space, takes the word and leaves the position behind it for the next call.
    // "#undef  FOO 1" gives "#undef" and "FOO", and a line with fewer words gives empty views. The
    // views point into the line, so they must not outlive it.
    auto word = [&](std::size_t& p) {
        while (p < line.size() && IsSpace(line[p]))
            ++p;
        const std::size_t s = p;
        while (p < line.size() && !IsSpace(line[p]))
            ++p;
        return line.substr(s, p - s);
    };
    std::size_t p = 0;
    const std::string_view a = word(p);
    const std::string_view b = word(p);
    return {a, b};
}

} // namespace

// Keeps the flags that were asked for and that the effect declares, within a fixed set of bits. In
// a depth pass the bits 0x01, 0x02 and 0x20 are dropped as well: 0x200FF becomes 0x200DC. Requests
// differing only in dropped bits therefore end in the same state and can share a variant.
std::uint64_t Effect::EffectiveState(std::uint64_t flags) const {
    const bool depth = (rendererFlagsMask & flags & RendererStateDepthPass) != 0;
    return rendererFlagsMask & flags & (depth ? 0x200DCull : 0x200FFull);
}

std::string Effect::BuildShaderSource(std::uint64_t state, std::string_view source) const {
    // The text is put together in a fixed order: feature header, the effect's own defines,
    // command-line lines, graphics options, then the source. The preprocessor reads from the top,
    // so a later part can undefine or redefine what an earlier one set.
    std::string out = FeatureHeader(state);
    for (const std::string& d : defines) {
        out += d;
        out += '\n';
    }
    // Null while the process command line is not set up; the source is then built without these
    // lines.
    if (const std::vector<CompiledDefine>* list = ProcessDefines()) {
        // The matching lines depend only on the name and the list: matched once per
        // name, since regular expressions cost more than the rest of the build.
        std::uint64_t generation;
        {
            // Read after ProcessDefines, which raises the number when it builds the list. Read
            // earlier, the cache would be filed under an outdated number and matched again on the
            // next build.
            std::lock_guard lock(g_defineMutex);
            generation = g_definesGeneration;
        }
        // The name is part of the key because an effect can be renamed. The cache is written
        // without a lock even though the method is const, so one effect's sources must not be
        // built on two threads at once.
        if (cliCache_.generation != generation || cliCache_.name != name) {
            cliCache_.text.clear();
            // The pattern has to fit the whole name: "sky" does not match "skybox", but "sky.*"
            // does. Lines of several matching patterns are added in the order of their options.
            for (const CompiledDefine& d : *list)
                if (std::regex_match(name, d.pattern))
                    for (const std::string& line : d.lines) {
                        cliCache_.text += line;
                        cliCache_.text += '\n';
                    }
            cliCache_.name = name;
            cliCache_.generation = generation;
        }
        out += cliCache_.text;
    }
    // Only the voxel renderer's effects ("varezed" and longer, case-sensitive) take them.
    const std::string options = name.starts_with("varezed") ? GetGraphicsOptionDefines() : std::string();
    if (!options.empty()) {
        out += options;
        // An option text without a final line break would run into the source's first line.
        if (out.back() != '\n')
            out += '\n';
        // Collects the names the options undefine. The source comes later and its own define would
        // win, so those lines are taken out. With the options "#undef STEPS" and "#define STEPS
        // 8", a source line "#define STEPS 4" is replaced and 8 stands. The transparent comparison
        // allows lookups by string view without building a string.
        std::set<std::string, std::less<>> undefined;
        for (const std::string& line : StringUtils::Split(options, "\n", false)) {
            const auto [a, b] = TwoWords(line);
            if (a == "#undef")
                undefined.emplace(b);
        }
        for (const std::string& line : StringUtils::Split(source, "\n", false)) {
            // A trimmed view for the test alone; a line that is kept goes out with its
            // indentation.
            std::string_view rest = line;
            while (!rest.empty() && IsSpace(rest.front()))
                rest.remove_prefix(1);
            bool overridden = false;
            if (!rest.empty() && rest.front() == '#') {
                // Looking behind the '#' recognises "# define STEPS 4" as well as "#define STEPS
                // 4".
                const auto [a, b] = TwoWords(rest.substr(1));
                overridden = a == "define" && undefined.contains(b);
            }
            // An overridden line is replaced by a comment, not removed, so the lines after it keep
            // their numbers in compiler messages.
            out += overridden ? std::string_view("// Graphics Options override") : std::string_view(line);
            out += '\n';
        }
        // A source ending in a line break splits into a last empty line: already ended.
        if (!source.empty() && source.back() == '\n')
            out.pop_back();
        return out;
    }
    out += source;
    return out;
}

// ---- registration ------------------------------------------------------------------------------------

namespace {

using typeops::HandleObject;

// The type system calls these four functions with a value's storage, not with an effect. An empty
// handle gives a null object, and then they do nothing or report 0 bytes.
void EffectSer(XNode& node, void* storage) {
    if (Effect* e = HandleObject<Effect>(storage))
        e->XSer(node);
}
void EffectName(void* storage, const std::string& n) {
    if (Effect* e = HandleObject<Effect>(storage))
        e->AssignName(n);
}
std::int64_t EffectMemory(const void* storage) {
    const Effect* e = HandleObject<Effect>(storage);
    return e ? std::int64_t(e->GetMemoryUsage()) : 0;
}
void EffectLinks(const void* storage, AssetLinkSet& links) {
    // The storage is const but the effect behind the handle is not, which is what lets the
    // non-const CollectAssetLinks run.
    if (Effect* e = HandleObject<Effect>(storage))
        e->CollectAssetLinks(links);
}

} // namespace

void RegisterEffectForms() {
    // The effect type has to be registered before this runs. Comparing the id as well keeps the
    // hooks off a record that belongs to another type.
    YQTypeInfo* t = YQTypeGetInfo(kEffectType);
    if (!t || t->id != kEffectType)
        return;
    // The effect's fields are written and read through xnodeSer, which leads to Effect::XSer; the
    // two xfile hooks get generic helpers instead.
    t->xfileWrite = &typeops::WriteNothing;
    t->xfileRead = &typeops::HandleReadDefault<Effect>;
    t->xnodeSer = &EffectSer;
    t->setSourceName = &EffectName;
    t->getMemoryUsage = &EffectMemory;
    t->collectAssetLinks = &EffectLinks;
}

} // namespace yq::render
