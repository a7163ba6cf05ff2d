#pragma once

#include "utils_global.h"

#include <QStringList>
#include <QTranslator>

namespace Utils {

// The translation of the user interface into one of the offered languages. A
// language has a display name ("English") and a setting value ("en") under which
// the choice is stored; either names it. English is the language of the source
// texts and needs no file; the others come from Qt message files (.qm) loaded at
// run time when present.
class UTILS_EXPORT Translator : public QTranslator
{
    Q_OBJECT
public:
    // The newest translator becomes the instance until it is destroyed.
    explicit Translator(QObject *parent = nullptr);
    ~Translator() override;

    // The newest translator; without one a process-wide English one is made.
    static Translator *instance();

    // Display names of the offered languages, in menu order.
    static QStringList languages();
    // The stored form of a language given by name or setting value; empty for an
    // unknown language.
    static QString settingValueForLanguage(const QString &language);

    // The display name of the language in effect.
    QString currentLanguage() const { return m_current; }
    // False, leaving the current language, for an unknown language.
    bool setCurrentLanguage(const QString &language);

    // Loads the texts of a language. path is a .qm file, or a file whose folder
    // and base name lead to "<base>_<setting value>.qm" beside it (for
    // "../configuration/Language.xlsx" and "cn": "../configuration/Language_cn.qm").
    // English clears the texts and needs no file. False, leaving no texts loaded,
    // when the language is unknown or its file is missing or unreadable.
    bool loadFile(const QString &path, const QString &language);
    // The message file that loadFile reads for a language.
    static QString messageFilePath(const QString &path, const QString &language);

    bool isEmpty() const override;
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;

private:
    QString m_current;
    bool m_loaded = false;
};

} // namespace Utils
