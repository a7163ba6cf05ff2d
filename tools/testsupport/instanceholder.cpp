// Another running instance of the program as the instance registry sees it, for tests
// (otherinstance.h): joins the folder given, then takes commands on standard input, one
// a line. "state N", "own KEY" and "drop KEY" change what it publishes and answer "ok";
// "look" answers what it sees of the others: "others=N keys=K1,K2 contender=0|1";
// "atjoin" the others it counted as it joined. The end of standard input leaves the
// folder and ends it; a kill ends it without leaving. With a gate file, the join answers
// "held" as it writes its record and goes on once it has a shared lock on the gate, so
// the joins of several holders are let go together; its lock then takes 100 ms to be
// put in place, as on a slow disk.
#include <utils/instancestateregistry.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

void answer(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray look()
{
    using Utils::InstanceStateRegistry;
    QList<quint64> keys = InstanceStateRegistry::otherOwnedUsbKeys().values();
    std::sort(keys.begin(), keys.end());
    QByteArrayList texts;
    for (quint64 key : keys)
        texts << QByteArray::number(key);
    return "others=" + QByteArray::number(InstanceStateRegistry::otherInstanceCount()) + " keys=" + texts.join(',')
           + " contender=" + (InstanceStateRegistry::hasOtherAttachContenderSession() ? "1" : "0");
}

} // namespace

int main(int argc, char *argv[])
{
    using Utils::InstanceStateRegistry;
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER [GATE]\n", argv[0]);
        return 2;
    }
    if (argc == 3) {
        const QByteArray gate(argv[2]);
        InstanceStateRegistry::setWriteHook([gate](const QString &path) {
            if (path.endsWith(QLatin1String(".lock"))) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return;
            }
            answer("held");
            const int handle = ::open(gate.constData(), O_RDONLY | O_CLOEXEC);
            if (handle >= 0) {
                ::flock(handle, LOCK_SH);
                ::close(handle);
            }
        });
    }
    const bool joined = InstanceStateRegistry::join(QString::fromLocal8Bit(argv[1]));
    InstanceStateRegistry::setWriteHook({});
    if (!joined) {
        std::fprintf(stderr, "cannot join %s\n", argv[1]);
        return 1;
    }
    answer("joined");
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        const QByteArrayList words = QByteArray(line).simplified().split(' ');
        const QByteArray command = words.value(0);
        const quint64 number = words.value(1).toULongLong();
        if (command == "state") {
            InstanceStateRegistry::setCurrentSessionState(int(number));
        } else if (command == "own") {
            InstanceStateRegistry::addCurrentSessionOwnedUsbKey(number);
        } else if (command == "drop") {
            InstanceStateRegistry::removeCurrentSessionOwnedUsbKey(number);
        } else if (command == "look") {
            answer(look());
            continue;
        } else if (command == "atjoin") {
            answer(QByteArray::number(InstanceStateRegistry::otherInstanceCountAtJoin()));
            continue;
        } else {
            answer("unknown command: " + command);
            continue;
        }
        // Answered once the others can see it.
        InstanceStateRegistry::waitForWrites();
        answer("ok");
    }
    InstanceStateRegistry::leave();
    InstanceStateRegistry::waitForWrites();
    return 0;
}
