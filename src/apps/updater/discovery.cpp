/*
 * Picks the image for one component by file name alone. The folder is listed, files prefixed for
 * another model are dropped, the component's key strings choose the candidates, and the highest
 * version in a name wins. FindFirmwareFiles runs the whole chain, and SelectFirmwareFile does the
 * last two steps on whatever lists it is given. Names and paths travel as parallel lists, so index
 * i must mean the same file in both.
 */
#include "discovery.h"

#include "modeltable.h"

#include <winsys/winsys.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace updater {
namespace {

std::string LowerName(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for a negative char, which a
    // non-ASCII file name can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

struct Keys
{
    std::vector<std::string> any; // a candidate's lower-cased name contains one of them
};

// Turns a component into the lower-case substrings that mark its files; one match is enough. An
// empty result, for an unknown component or an fpga without a known model, makes
// SelectFirmwareFile give up.
Keys ComponentKeys(const std::string &component, const DiscoveryContext &context)
{
    if (component == "fpga") {
        // An a1 device has its own fpga key: code 122 gives t52_r0_a1_fpga with a1 and t52_r0_fpga
        // without. A name like t52_r0_a1_fpga_1.2.bin does not contain the plain key, so the two
        // sets stay apart.
        if (context.a1 && context.modelCode == 122)
            return {{"t52_r0_a1_fpga"}};
        if (context.a1 && context.modelCode == 123)
            return {{"t52_r1_a1_fpga"}};
        const std::string model = ModelName(context.modelCode);
        return model.empty() ? Keys{} : Keys{{LowerName(model) + "_fpga"}};
    }
    if (component == "mcu_root")
        return {{"q7_unified", "_mcu_root_"}};
    if (component == "mcu_node")
        return {{"node"}};
    if (component == "bus")
        return {{"bus"}};
    if (component == "eio")
        return {{"eio"}};
    return {};
}

// Greater version; missing parts count as 0. 0 when equal.
int CompareVersions(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    // Parts compare as numbers from the left, so 1.10 beats 1.9, while 1.2 and 1.2.0 are equal.
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const uint32_t x = i < a.size() ? a[i] : 0;
        const uint32_t y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace

std::string FirmwareFolder(const std::string &programFolder)
{
    const char separator = WinSys::PathSeparator();
    return programFolder + separator + "data" + separator + "firmware" + separator;
}

// Clears both lists first, so a failed listing leaves them empty rather than stale. The folder
// must end in a separator, as FirmwareFolder's result does, because each path is simply folder
// plus name.
bool ListFolder(const std::string &folder, std::vector<std::string> &names, std::vector<std::string> &paths)
{
    names.clear();
    paths.clear();
    std::vector<WinSys::FolderEntry> entries;
    if (!WinSys::ListFolder(folder, entries))
        return false;
    for (const WinSys::FolderEntry &entry : entries) {
        if (entry.directory)
            continue;
        names.push_back(entry.name);
        paths.push_back(folder + entry.name);
    }
    return true;
}

bool VersionOfFileName(const std::string &name, std::vector<uint32_t> &version)
{
    // The version needs an underscore before it and at least two parts: x_1.12.bin matches,
    // x_7.bin does not.
    static const std::regex pattern(R"(_(\d+(?:\.\d+)+)\.(?:img|bin|jic)$)",
                                    std::regex::ECMAScript | std::regex::icase);
    version.clear();
    std::smatch match;
    if (!std::regex_search(name, match, pattern))
        return false;
    const std::string text = match[1].str();
    size_t begin = 0;
    // Splits the text at its dots, so 1.12.3 gives {1, 12, 3}. After the last part begin becomes
    // size + 1, which ends the loop.
    while (begin <= text.size()) {
        const size_t dot = std::min(text.find('.', begin), text.size());
        uint64_t value = 0;
        for (size_t i = begin; i < dot; ++i) {
            value = value * 10 + uint64_t(text[i] - '0');
            // Checked after every digit, so value cannot overflow 64 bits however long the part
            // is.
            if (value > 0xFFFFFFFFull) {
                version.clear();
                return false;
            }
        }
        version.push_back(uint32_t(value));
        begin = dot + 1;
    }
    return true;
}

std::string ParseFirmwareVersion(const std::string &path)
{
    // Both kinds of slash count as separators, so a path of either style is cut down to its file
    // name.
    const size_t slash = path.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    const std::string extension = name.substr(dot);
    if (extension != ".img" && extension != ".bin" && extension != ".jic")
        return {};
    const size_t underscore = name.rfind('_', dot);
    if (underscore == std::string::npos)
        return {};
    // The text between the last underscore and the extension: fpga_1.12.bin gives 1.12. The full
    // match then rejects leftovers such as 1.12b.
    const std::string text = name.substr(underscore + 1, dot - underscore - 1);
    static const std::regex pattern(R"(\d+(\.\d+)+)");
    return std::regex_match(text, pattern) ? text : std::string();
}

// Leaves path unchanged when it returns false. A candidate without a usable version is reported
// and passed over, and does not stop the search.
bool SelectFirmwareFile(const std::vector<std::string> &names, const std::vector<std::string> &paths,
                        std::string &path, const std::string &component, const DiscoveryContext &context)
{
    const Keys keys = ComponentKeys(component, context);
    if (keys.any.empty())
        return false;
    bool taken = false;
    std::vector<uint32_t> takenVersion;
    std::string takenName;
    for (size_t i = 0; i < names.size() && i < paths.size(); ++i) {
        const std::string lower = LowerName(names[i]);
        const bool candidate = std::any_of(keys.any.begin(), keys.any.end(),
                                           [&lower](const std::string &key) { return lower.find(key) != std::string::npos; });
        if (!candidate)
            continue;
        std::vector<uint32_t> version;
        if (!VersionOfFileName(names[i], version)) {
            context.console.line("Skip firmware with an invalid versioned filename: " + names[i]);
            continue;
        }
        // The first usable candidate wins outright. After that the name breaks ties, which keeps
        // the choice independent of listing order even when 1.2 meets 1.2.0.
        const int order = taken ? CompareVersions(version, takenVersion) : 1;
        if (order > 0 || (order == 0 && lower > takenName)) {
            taken = true;
            takenVersion = version;
            takenName = lower;
            path = paths[i];
        }
    }
    return taken;
}

bool FindFirmwareFiles(const std::string &component, std::string &path, const DiscoveryContext &context)
{
    std::vector<std::string> names, paths;
    if (!ListFolder(context.folder, names, paths))
        return false;
    const std::string model = LowerName(ModelName(context.modelCode));
    // Without this check, files that carry no model prefix would still be offered to a device
    // whose model is unknown.
    if (model.empty())
        return false;
    // Files of another model's prefix never serve this one; files without a prefix serve every model.
    static const std::regex prefix("^([a-z]+[0-9]+_r[0-9]+)_", std::regex::ECMAScript);
    std::vector<std::string> keptNames, keptPaths;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string lower = LowerName(names[i]);
        if (lower == ".gitkeep")
            continue;
        std::smatch match;
        if (std::regex_search(lower, match, prefix) && match[1].str() != model)
            continue;
        keptNames.push_back(names[i]);
        keptPaths.push_back(paths[i]);
    }
    return SelectFirmwareFile(keptNames, keptPaths, path, component, context);
}

} // namespace updater
