/*
 * Rethrows the exception being handled to sort it by type; bad_alloc comes before its base
 * std::exception, and with no exception in flight the rethrow terminates the program.
 */
#include "failuretext.h"

#include <QCoreApplication>

#include <exception>
#include <new>

namespace Utils {

QString failureText()
{
    try {
        throw;
    } catch (const std::bad_alloc &) {
        return QCoreApplication::translate("Utils::Failure", "Not enough memory");
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QCoreApplication::translate("Utils::Failure", "An unexpected error occurred");
    }
}

} // namespace Utils
