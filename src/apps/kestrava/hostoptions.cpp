/*
 * Turns the argument list into a HostOptions in one pass. A host option takes its value after "="
 * or from the next argument, and a repeated one overwrites the earlier value. Anything else is
 * kept unchanged and in order for the plugins. The first malformed host option stops the pass with
 * error set, so callers must check error before using the other fields.
 */
#include "hostoptions.h"

namespace {

bool parseBool(const QString &text, bool *ok)
{
    const QString t = text.trimmed().toLower();
    *ok = true;
    if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("on"))
        return true;
    if (t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("off"))
        return false;
    *ok = false;
    return false;
}

} // namespace

HostOptions parseHostOptions(const QStringList &arguments)
{
    HostOptions options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        const int eq = arg.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? arg : arg.left(eq);
        // Moves i past the argument it consumes, so it may be called only once per option.
        auto value = [&]() -> QString {
            if (eq >= 0)
                return arg.mid(eq + 1);
            if (i + 1 < arguments.size())
                return arguments.at(++i);
            options.error = QStringLiteral("option %1 needs a value").arg(name);
            return QString();
        };
        bool ok = true;
        if (name == QLatin1String("--restore-last-device-connection")) {
            options.restoreLastDeviceConnection = parseBool(value(), &ok);
        } else if (name == QLatin1String("--suppress-startup-usb-autoselect")) {
            options.suppressStartupUsbAutoSelect = parseBool(value(), &ok);
        } else if (name == QLatin1String("--other-instance-count")) {
            options.otherInstanceCount = value().toInt(&ok);
            // Negative counts are refused, as -1 stands for "not given".
            ok = ok && options.otherInstanceCount >= 0;
        } else if (name == QLatin1String("--plugin-path")) {
            options.pluginPath = value();
        } else {
            options.pluginArguments.append(arg);
            continue;
        }
        // Checked before ok, so a missing value is not reported as an invalid one.
        if (!options.error.isEmpty())
            return options;
        if (!ok) {
            options.error = QStringLiteral("invalid value for %1").arg(name);
            return options;
        }
    }
    return options;
}
