#pragma once

#include <QString>
#include <QStringList>

// What the host takes from its command line. Options it does not know stay in
// pluginArguments for the plugins (for example "--UpdateCompleted").
struct HostOptions
{
    bool restoreLastDeviceConnection = true;
    bool suppressStartupUsbAutoSelect = false;
    int otherInstanceCount = -1; // -1: not given; the host counts the instances it sees
    QString pluginPath;     // empty: the "plugins" folder beside the program
    QStringList pluginArguments;
    QString error;          // set when an option of the host is malformed
};

HostOptions parseHostOptions(const QStringList &arguments);
