/*
 * Carries one firmware update session through from settings to exit status. run() takes the
 * connection from the command line or settings.ini, lets the device do its power step, and tries
 * one identification, whose status picks the recovery or the normal sequence. Both sequences go
 * through updateComponent(), which chooses a file, compares versions and hands the image to the
 * device. Everything meets in state_: printDeviceInformation() must fill the model code and
 * versions before updates begin, and the first nonzero update or power status kept there becomes
 * the exit status.
 */
#include "updater.h"

#include "discovery.h"
#include "modeltable.h"

#include <deviceapi/hardwaremodel.h>
#include <deviceapi/waits.h>
#include <winsys/winsys.h>

#include <cinttypes>
#include <cstdio>

namespace updater {
namespace {

// Printed for every format error alike, so it does not point to a place in the user's
// settings.ini.
constexpr int kSettingsFormatErrorLine = 184;

std::string Number(long long value)
{
    return std::to_string(value);
}

std::string Hex(uint64_t value)
{
    // 64 bits take at most 16 hex digits plus the terminator; leading zeros are not printed.
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, value);
    return text;
}

// The rest of the first version text that begins with prefix.
std::string VersionAfter(const std::vector<std::string> &texts, const std::string &prefix)
{
    // A text shorter than the prefix compares unequal, so substr stays in range. With prefix
    // "fpga-", "fpga-1.4.2" gives "1.4.2".
    for (const std::string &text : texts)
        if (text.compare(0, prefix.size(), prefix) == 0)
            return text.substr(prefix.size());
    // Empty means not reported, which updateComponentFirmware() treats as unknown rather than as a
    // match.
    return {};
}

} // namespace

// The device is held by reference and must outlive the updater; the environment is the updater's
// own.
Updater::Updater(UpdaterDevice &device, Environment environment)
    : device_(device)
    , env_(std::move(environment))
{
}

void Updater::wait(int ms)
{
    dorvik::Waits().sleepFor(std::chrono::milliseconds(ms));
}

// Under -y nobody is there to press Enter, so waiting would hang the run.
void Updater::endPrompt()
{
    if (!state_.skipPrompts)
        env_.console.waitForEnter("Press Enter to end");
}

int Updater::fail(const std::string &message)
{
    env_.console.line(message);
    env_.console.line();
    endPrompt();
    return kOpenFailed;
}

// False means the user has already been told through fail(), so run() just returns.
bool Updater::readConnection(const std::vector<std::string> &args)
{
    const Console &console = env_.console;
    const CommandLine line = ParseCommandLine(args);
    // Both flags are stored before anything can fail, because fail() ends in endPrompt(), which
    // reads skipPrompts.
    state_.skipPrompts = line.skipPrompts;
    state_.forceEio = line.forceEio;
    // A connection on the command line wins outright: settings.ini is then not even read.
    if (line.hasConnection()) {
        if (const auto error = ApplyCommandLineConnection(line, state_.connection)) {
            fail(*error);
            return false;
        }
    } else {
        std::string error;
        const std::string path = env_.programFolder + WinSys::PathSeparator() + "settings.ini";
        switch (ReadSettingsIni(path, state_.connection, error)) {
        // A missing or malformed file does not end an attended run, which goes on with the
        // connection as it stands. Under -y the checks after the switch decide.
        case SettingsFile::Missing:
            console.line("Please note that there is currently no settings.ini file, so please do not update "
                         "multiple devices simultaneously.");
            console.line();
            break;
        case SettingsFile::FormatError:
            console.line("Settings.ini format error, at: " + Number(kSettingsFormatErrorLine));
            break;
        case SettingsFile::BadValue:
            fail(error);
            return false;
        case SettingsFile::Applied:
            break;
        }
    }
    // Unattended, a guessed target would flash whatever instrument answers there.
    if (state_.skipPrompts && !state_.connection.given) {
        fail("With -y the instrument must be named: give interface, devicenum, ip, port and timeout on the "
             "command line, or all five values in settings.ini.");
        return false;
    }
    if (state_.skipPrompts && state_.connection.addressDefaulted) {
        fail("With -y the IP address must read as four numbers, such as 192.168.1.100.");
        return false;
    }
    return true;
}

int Updater::run(const std::vector<std::string> &args)
{
    const Console &console = env_.console;
    // Starts from nothing, so a second run inherits no status, version or skipped component;
    // values set through state() beforehand are lost too.
    state_ = UpdaterState{};
    console.line(std::string("Updater: ") + kUpdaterVersion);
    console.line();
    if (!readConnection(args))
        return kOpenFailed;

    // Comes before identification because it may switch the connection that identify() then opens.
    // Its status is not looked at here; runNormal() repeats the step and does check it.
    device_.setPowerSupply(state_);
    const int open = device_.identify(state_);
    if (open == kOpenFailed) {
        console.line("Open_Status: " + Number(open) + ". "
                     + "Device failed to open. Please check if the device connection is normal.");
        console.line();
        endPrompt();
        return kOpenFailed;
    }
    if (open == 0)
        state_.a1 = true;
    // More than output: on a successful open this also stores the model code and versions that the
    // updates below depend on.
    printDeviceInformation(open);
    if (!state_.skipPrompts)
        console.waitForEnter("Press Enter to update");

    // Only -8 leads to recovery. Status 0 and any other failure except -1, which has already
    // returned, take the normal sequence.
    if (open == kIdentificationFailed) {
        if (!runRecovery())
            return kOpenFailed;
    } else {
        runNormal();
    }

    // Must follow the updates, which collect the skipped components. A skip leaves firstStatus
    // alone, so the success line can still come after it.
    reportSkipped();
    if (state_.firstStatus == 0)
        console.line("All firmware update operations completed successfully.");
    else
        console.line("Firmware update completed with errors. First status: " + Number(state_.firstStatus));
    console.line();
    endPrompt();
    return state_.firstStatus;
}

bool Updater::runRecovery()
{
    // The power step may already have supplied a code; printDeviceInformation() sets none when the
    // open failed.
    if (state_.modelCode == 0) {
        state_.modelCode = PromptDeviceModel(env_.console);
        state_.modelFrom = "the model prompt";
        if (state_.modelCode == 0) {
            env_.console.line();
            env_.console.line("Invalid device model.");
            return false;
        }
    }
    // The returned statuses are dropped on purpose of the flow: a failed component does not stop
    // the next, and updateComponent() has kept the first failure.
    updateComponent("fpga");
    wait(3000);
    updateComponent("mcu_root");
    updateComponent("bus");
    return true;
}

void Updater::runNormal()
{
    wait(10000);
    // Hardware whose middle number is 0 has no EIO board unless told otherwise.
    bool eio = state_.forceEio;
    // The first text with all three numbers decides. "hw-1.2.0" has middle number 2 and turns eio
    // on; "hw-1.0.3" leaves it as forceEio set it; "hw-1.2" yields two numbers and is passed over.
    for (const std::string &text : dorvik::DeviceVersionTexts(state_.info)) {
        unsigned major = 0, minor = 0, patch = 0;
        if (std::sscanf(text.c_str(), "hw-%u.%u.%u", &major, &minor, &patch) == 3) {
            eio = eio || minor != 0;
            break;
        }
    }
    if (eio)
        updateComponent("eio");
    updateComponent("mcu_node");
    updateComponent("mcu_root");
    wait(100);

    // FPGA and BUS are written only if this step returns 0. An earlier failure keeps its place:
    // after -25 from mcu_root, a power status of 3 still leaves -25 as the exit status.
    if (const int power = device_.setPowerSupply(state_)) {
        if (state_.firstStatus == 0)
            state_.firstStatus = power;
        env_.console.line("Set power supply failed. Skip FPGA and BUS firmware updates.");
        env_.console.line();
        return;
    }
    wait(1000);
    updateComponent("fpga");
    updateComponent("bus");
}

void Updater::printDeviceInformation(int openStatus)
{
    const Console &console = env_.console;
    // Returning here leaves the version strings unfilled, so no component is later skipped as up
    // to date on their account.
    if (openStatus != 0) {
        console.line("Open_Status: " + Number(openStatus) + ". "
                     + "Device failed to open: Unable to retrieve device information. Firmware update will "
                       "start shortly.");
        console.line("Model: ");
        console.line();
        return;
    }
    const std::vector<std::string> texts = dorvik::DeviceVersionTexts(state_.info);
    state_.fpgaVersion = VersionAfter(texts, "fpga-");
    state_.mcuVersion = VersionAfter(texts, "mcu-");
    state_.busVersion = VersionAfter(texts, "bus-");
    state_.eioVersion = VersionAfter(texts, "eio-");
    // Replaces any code the power step set, since the instrument has now reported its own.
    state_.modelCode = state_.info.device_type;
    state_.modelFrom = "the device information";
    console.line("Current Device Information: ");
    console.line("Model: " + ModelName(state_.modelCode));
    console.line("UID H32: " + Hex(state_.info.uid2));
    console.line("UID L64: " + Hex(state_.info.uid));
    console.line("HCD: " + VersionAfter(texts, "hw-"));
    console.line("FPGA: " + state_.fpgaVersion);
    console.line("MCU: " + state_.mcuVersion);
    console.line("BUS: " + state_.busVersion);
    console.line("EIO: " + state_.eioVersion);
    console.line();
}

int Updater::updateComponent(const std::string &component)
{
    const int status = updateComponentFirmware(component);
    // A root MCU left unwritten because its model record could not be brought
    // in line (-25) is a failure like any other: the run must not claim success.
    if (status != 0 && state_.firstStatus == 0)
        state_.firstStatus = status;
    return status;
}

// Returns 0 not only after a successful write but also when no file was found or the versions
// match, so neither counts as a failure of the run.
int Updater::updateComponentFirmware(const std::string &x)
{
    const Console &console = env_.console;
    // Built anew on each call, since the model code can change during the run, for instance
    // through the model prompt.
    const DiscoveryContext context{FirmwareFolder(env_.programFolder), state_.modelCode, state_.a1, console};
    std::string path;
    // No file serves an unknown model; the run names what it left out for that.
    if (ModelName(state_.modelCode).empty())
        state_.skipped.emplace_back(x, "model code " + Number(state_.modelCode)
                                           + (state_.modelFrom.empty() ? "" : ", from " + state_.modelFrom));
    if (!FindFirmwareFiles(x, path, context)) {
        console.line("No " + x + " firmware is available.");
        console.line();
        return 0;
    }
    const std::string v = ParseFirmwareVersion(path);
    // mcu_node has no entry and gets a null pointer, so it is written whenever a file is found.
    // mcu_root is compared with the version reported as "mcu-".
    const std::string *deviceVersion = x == "mcu_root" ? &state_.mcuVersion
                                       : x == "fpga"   ? &state_.fpgaVersion
                                       : x == "bus"    ? &state_.busVersion
                                       : x == "eio"    ? &state_.eioVersion
                                                       : nullptr;
    // A version nobody read is never taken for equal.
    if (deviceVersion && !deviceVersion->empty() && *deviceVersion == v) {
        console.line("Device " + x + " firmware(" + *deviceVersion + ") = File " + x + " firmware(" + v
                     + "), so no update required.");
        console.line();
        return 0;
    }
    console.line("New " + x + " firmware version: " + v);
    int status = device_.update(x, path, state_);
    // Only eio gets a second attempt, after three seconds, and that attempt's status replaces the
    // first: a failure followed by 0 counts as success.
    if (x == "eio" && status != 0) {
        wait(3000);
        status = device_.update(x, path, state_);
    }
    if (status != 0)
        console.line("Status: " + Number(status) + ". " + x + " firmware update failed!");
    else
        console.line("The " + x + " firmware update completed!");
    console.line();
    return status;
}

// The summary line alone would read as if every component had been looked at.
void Updater::reportSkipped()
{
    std::vector<std::pair<std::string, std::string>> groups; // names, model code and its source
    for (const auto &[component, model] : state_.skipped) {
        // Joins neighbours with the same model text: fpga, mcu_root and bus skipped for one code
        // give a single line "fpga, mcu_root, bus". A changed code starts a new group.
        if (groups.empty() || groups.back().second != model)
            groups.emplace_back(component, model);
        else
            groups.back().first += ", " + component;
    }
    for (const auto &[names, model] : groups) {
        env_.console.line("Skipped: " + names + ". The device model is unknown (" + model
                          + "), so no firmware could be chosen for them.");
        env_.console.line();
    }
}

int UpdaterMain(const std::vector<std::string> &args, UpdaterDevice &device, const Environment &environment)
{
    Updater updater(device, environment);
    return updater.run(args);
}

std::string ProgramFolder()
{
    const std::string path = WinSys::ModuleFileName();
    const size_t last = path.rfind(WinSys::PathSeparator());
    // The separator is cut off because readConnection() adds its own. A path without one yields
    // ".", the current folder.
    return last == std::string::npos ? std::string(".") : path.substr(0, last);
}

} // namespace updater
