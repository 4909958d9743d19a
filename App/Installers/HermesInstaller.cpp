// Hermes Agent: the generated plug-in folder ~/.hermes/plugins/vimbel and the merge into ~/.hermes/config.yaml.
#include <system_error>

#include "App/Installers/HermesCli.h"
#include "App/Installers/JsonTargets.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Text.h"

namespace lf {

namespace fs = std::filesystem;

namespace {

// The path is that of the module file, not of the folder; pluginFolder() derives the folder from
// it, so both move together when it is changed.
const HookInstallers::PluginTarget kHermesPlugin{".hermes/plugins/vimbel/__init__.py", "No Hermes plugin to remove.",
                                                 "hermes", &HookInstallers::hermesPluginText};

constexpr const char* kConfigLabel = "~/.hermes/config.yaml";

fs::path configPath() {
    return Paths::home() / ".hermes" / "config.yaml";
}

// Cuts the last component off the module path, so ~/.hermes/plugins/vimbel/__init__.py gives
// ~/.hermes/plugins/vimbel. removeHermesPlugin deletes this folder with everything in it, so the
// module has to stay in a folder of its own.
fs::path pluginFolder() {
    return kHermesPlugin.path().parent_path();
}

std::string unsupportedStructureMessage() {
    return std::string(kConfigLabel) +
           " uses an unsupported structure (flow maps, YAML anchors, or multi-document). Edit it manually and add:"
           "\n  security:\n    approval:\n      transport: vimbel\n      transport_fallback: builtin";
}

}  // namespace

// Fills the two pending slots that writeHermesPlugin consumes; nothing reaches the disk until
// then.
Result<std::string> HookInstallers::previewHermesPlugin(bool install) {
    return previewPlugin(kHermesPlugin, install, _pendingHermesPluginContent, _pendingHermesPluginFingerprint);
}

// Without a remembered fingerprint there is no preview to confirm, and the call succeeds without
// touching the disk.
Status HookInstallers::writeHermesPlugin() {
    if (!_pendingHermesPluginFingerprint) return Ok{};
    const fs::path init = kHermesPlugin.path();
    // A missing module counts as empty text here, so a first install passes as long as no content
    // has appeared since the preview.
    if (fingerprintOf(readFile(init).value_or("")) != *_pendingHermesPluginFingerprint)
        return yarvoError(1, kHermesPlugin.changedMessage());
    // A fingerprint without content leaves nothing to write. The slot is cleared and the folder
    // stays; deleting it is the work of removeHermesPlugin.
    if (!_pendingHermesPluginContent) {
        _pendingHermesPluginFingerprint.reset();
        return Ok{};
    }
    if (auto err = ensureDirectory(pluginFolder(), 0700)) return fileError(err->code, err->message);
    std::error_code ec;
    // The backup comes before the first write, and a failed one ends the call with the old module
    // still in place.
    if (fs::exists(init, ec)) {
        if (auto backed = backUpBeside(init, now()); !backed) return backed;
    }
    // Both files are written before Hermes is asked to enable the plug-in, so that it finds a
    // complete folder.
    if (auto written = writeGeneratedFile(init, *_pendingHermesPluginContent); !written) return written;
    if (auto written = writeGeneratedFile(pluginFolder() / "plugin.yaml", hermesPluginYaml); !written) return written;
    // Best effort and in the background: Hermes' own answer changes nothing here.
    hermes_->runHermesCLI({"plugins", "enable", "vimbel"});
    _pendingHermesPluginContent.reset();
    _pendingHermesPluginFingerprint.reset();
    return Ok{};
}

// Needs no preview: it goes by what is on disk now. A missing module counts as already removed and
// gives success.
Status HookInstallers::removeHermesPlugin() {
    const fs::path init = kHermesPlugin.path();
    std::error_code ec;
    if (!fs::exists(init, ec)) return Ok{};
    // The marker decides whether the folder is ours. Without it the call stops here, before the
    // recursive delete below could take a plug-in someone else wrote under the same name.
    if (!carriesGeneratedMarker(readFile(init).value_or(""))) return yarvoError(3, kHermesPlugin.notOursMessage());
    hermes_->runHermesCLI({"plugins", "disable", "vimbel"});
    fs::remove_all(pluginFolder(), ec);
    if (ec) return fileError(ec.value(), "remove " + pluginFolder().string() + ": " + ec.message());
    return Ok{};
}

bool HookInstallers::hermesPluginInstalled() {
    return pluginFileInstalled(kHermesPlugin.path(), kHermesPlugin.agentText);
}

// Approvals are merged in only when they are wanted and Hermes supports the transport; with true
// and false the merge runs as if they were off. A missing file is merged as empty text.
Result<std::string> HookInstallers::previewHermesConfig(bool enableApprovals, bool supportsTransport) {
    const fs::path path = configPath();
    std::error_code ec;
    std::string bytes;
    if (fs::exists(path, ec)) {
        FileError err;
        auto read = readFile(path, &err);
        if (!read) {
            // Dropping the content is enough to disarm an earlier preview, because
            // writeHermesConfig needs both slots filled.
            _pendingHermesConfigContent.reset();
            return yarvoError(2, std::string(kConfigLabel) + " cannot be read — Yarvo has not touched it.");
        }
        bytes = std::move(*read);
    }
    // A file that is not UTF-8 is refused like one that does not parse; merging it as empty would replace it.
    if (!Text::isValidUtf8(bytes)) {
        _pendingHermesConfigContent.reset();
        return yarvoError(2, std::string(kConfigLabel) + " is not valid UTF-8 — Yarvo has not touched it.");
    }
    auto merged = mergedHermesConfig(bytes, enableApprovals && supportsTransport);
    if (!merged) {
        _pendingHermesConfigContent.reset();
        return yarvoError(4, unsupportedStructureMessage());
    }
    // Taken from the same bytes that were merged, not from a second read, so an edit made in
    // between is noticed at the write.
    _pendingHermesConfigFingerprint = fingerprintOf(bytes);
    _pendingHermesConfigContent = *merged;
    return *merged;
}

// Confirms the last successful preview. The slots are cleared only after the new text is on disk,
// so a second call finds nothing pending and succeeds without writing.
Status HookInstallers::writeHermesConfig() {
    if (!_pendingHermesConfigFingerprint || !_pendingHermesConfigContent) return Ok{};
    const fs::path path = configPath();
    if (fingerprintOf(readFile(path).value_or("")) != *_pendingHermesConfigFingerprint)
        return yarvoError(1, std::string(kConfigLabel) + " changed since preview. Refresh and try again.");
    std::error_code ec;
    if (fs::exists(path, ec)) {
        if (auto backed = backUpBeside(path, now()); !backed) return backed;
    }
    if (auto err = ensureDirectory(path.parent_path(), 0700)) return fileError(err->code, err->message);
    // The user's file: it keeps its mode and stays a link if it is one; a new one is private.
    if (auto err = writeFileAtomically(path, *_pendingHermesConfigContent, {.newFileMode = 0600}))
        return fileError(err->code, err->message);
    _pendingHermesConfigContent.reset();
    _pendingHermesConfigFingerprint.reset();
    return Ok{};
}

bool HookInstallers::hermesSupportsApprovalTransport() const {
    return hermes_->supportsApprovalTransport();
}

}  // namespace lf
