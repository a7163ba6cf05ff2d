// Another running instance of the program for the instance registry: the holder program
// (instanceholder.cpp) in a process of its own, driven a command at a time.
#pragma once

#include "buildfolders.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace TestSupport {

class OtherInstance
{
public:
    // Joins folder; false when it did not.
    bool start(const QString &folder) { return startHeld(folder, {}) && joined(); }

    // Starts joining folder and, with a gate, returns once the join waits for a shared
    // lock on that file (joined() tells the rest); false when it did not start.
    bool startHeld(const QString &folder, const QString &gate)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{folder};
        if (!gate.isEmpty())
            arguments << gate;
        m_process.start(builtPath(QStringLiteral("tests/instance-holder")), arguments);
        return m_process.waitForStarted(kSetupMs) && (gate.isEmpty() || answer() == "held");
    }
    bool joined() { return answer() == "joined"; }

    // "state N", "own KEY", "drop KEY" (answered "ok"), "look" (what it sees of the
    // others: "others=N keys=K1,K2 contender=0|1") or "atjoin" (the others counted as it
    // joined). Empty when it does not answer.
    QByteArray ask(const QByteArray &command)
    {
        m_process.write(command + '\n');
        return answer();
    }

    // Ends as a crash does, leaving its record behind.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(kSetupMs);
    }

    // Leaves the folder and ends; true when it ended well.
    bool quit()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(kSetupMs) && m_process.exitStatus() == QProcess::NormalExit
               && m_process.exitCode() == 0;
    }

    ~OtherInstance()
    {
        if (m_process.state() != QProcess::NotRunning && !quit())
            kill();
    }

private:
    static constexpr int kSetupMs = 30000;

    QByteArray answer()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(kSetupMs))
                return {};
        }
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
};

} // namespace TestSupport
