// The updater's run: settings, identification, then the component updates
// one after another, each over a connection of its own.
#pragma once

#include "console.h"
#include "options.h"

#include <deviceapi/dorvik.h>

#include <string>
#include <utility>
#include <vector>

namespace updater {

constexpr char kUpdaterVersion[] = "2.1.41.2";
constexpr int kOpenFailed = -1;
constexpr int kIdentificationFailed = -8;

// What the run holds from start to end.
struct UpdaterState
{
    Connection connection;
    bool skipPrompts = false;
    bool forceEio = false;
    uint16_t modelCode = 0;
    std::string modelFrom; // what gave the model code, for messages; empty while nothing did
    device_info info{};
    std::string fpgaVersion, mcuVersion, busVersion, eioVersion;
    bool a1 = false; // the device identified itself
    int firstStatus = 0;
    // Components no firmware could be chosen for, the model being unknown: the
    // component and the model code with what gave it.
    std::vector<std::pair<std::string, std::string>> skipped;
};

// The device API as the run uses it.
class UpdaterDevice
{
public:
    virtual ~UpdaterDevice() = default;
    // Opens the instrument once into state.info (device_open_merge) and, when
    // that succeeded, closes it at once. The open's status.
    virtual int identify(UpdaterState &state) = 0;
    // The component's update entry with the chosen image; -1 for an unknown component.
    virtual int update(const std::string &component, const std::string &path, const UpdaterState &state) = 0;
    // The power-source step; may switch the connection to Ethernet and set the model code.
    virtual int setPowerSupply(UpdaterState &state) = 0;
};

struct Environment
{
    std::string programFolder; // without a trailing separator
    Console console;
};

class Updater
{
public:
    Updater(UpdaterDevice &device, Environment environment);

    // The whole run; the exit status.
    int run(const std::vector<std::string> &args);

    int updateComponent(const std::string &component);
    int updateComponentFirmware(const std::string &component);
    void printDeviceInformation(int openStatus);

    UpdaterState &state() { return state_; }

private:
    bool readConnection(const std::vector<std::string> &args);
    int fail(const std::string &message);
    bool runRecovery();
    void runNormal();
    void endPrompt();
    void reportSkipped();
    void wait(int ms);

    UpdaterDevice &device_;
    Environment env_;
    UpdaterState state_;
};

int UpdaterMain(const std::vector<std::string> &args, UpdaterDevice &device, const Environment &environment);

// The folder of the running program, from its module file name.
std::string ProgramFolder();

} // namespace updater
