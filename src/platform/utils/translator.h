#pragma once

#include "utils_global.h"

#include <QHash>
#include <QStringList>
#include <QTranslator>

namespace Utils {

// The translation of the user interface into one of the offered languages. A
// language has a display name ("English") and a setting value ("en") under which
// the choice is stored; either names it. English is the language of the source
// texts and needs no file (a table may give display forms of keys); the others come at run time from a translation table
// (.xlsx) or from Qt message files (.qm).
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

    // Loads the texts of a language, from:
    // - a translation table (.xlsx): on the first sheet, the first row names the
    //   languages (by name or setting value) above their columns; column A holds
    //   the source texts, one per further row. Empty cells are not translated,
    //   and the texts hold in every translation context;
    // - a Qt message file (.qm), read as it is;
    // - for any other path, the message file "<base>_<setting value>.qm" beside it.
    // English needs no file: it takes only the display forms of keys (such as
    // "Period_Arb") from a table's English column, silently when there is none, and
    // returns true. False, leaving no texts loaded,
    // when the language is unknown or its file is missing, unreadable or has no
    // column for it.
    bool loadFile(const QString &path, const QString &language);
    // The message file that loadFile reads for a language and a path that is no table.
    static QString messageFilePath(const QString &path, const QString &language);
    // The translation table the programs read, "Language.xlsx" in the configuration folder.
    static QString tablePath();
    // Whether the table at path holds the texts of a language (English needs none);
    // why not, in *reason.
    static bool tableOffers(const QString &path, const QString &language, QString *reason);

    // Qt's own texts (standard buttons, file dialogs) in the language in effect: the
    // message file that the table names for it (its "Localization" entry, "zh_CN" ->
    // "qt_zh_CN.qm"), from folder, by default the program's "translations" folder. Loads
    // it into qt, to be installed after this translator so that it answers Qt's texts
    // first; false when the language names no such file or it cannot be read.
    bool loadQtTranslation(QTranslator *qt, const QString &folder = qtTranslationsPath()) const;
    // The program's "translations" folder.
    static QString qtTranslationsPath();

    bool isEmpty() const override;
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;

private:
    enum class Source { None, Table, MessageFile };

    static bool readTable(const QString &path, const QString &language, QHash<QString, QString> *table,
                          QString *error);

    QString m_current;
    Source m_source = Source::None;
    QHash<QString, QString> m_table; // source text -> translation
};

} // namespace Utils
