#pragma once

// The editor of the digital modulation business: symbol rate, filter,
// modulation type and oversampling chosen from the lists the business offers,
// and the business's "Default Trim Download" setting.

#include "remotemodeditor.h"

#include <QJsonArray>

class EnumTextButton;
class LabelButton;
class QCheckBox;
class SwitchButton;

class RemoteDigitalPanel : public RemoteModEditor
{
    Q_OBJECT
public:
    explicit RemoteDigitalPanel(QWidget *parent = nullptr);

    void applyEditorState(const QJsonObject &profile, const QJsonObject &editorState, bool enabled) override;
    bool isEnabledChecked() const override;
    bool numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const override;

    // The option's display text ("QAM64" shows as "64QAM"); other options show themselves.
    static QString optionText(const QString &option);

private:
    void applyCheckBoxStyle();
    // Sends "set-field" with element index of the string options of the state's list.
    void sendStringOption(const QString &key, const char *listKey, int index);
    static void fillEnumButton(EnumTextButton *button, const QStringList &options, const QString &current);
    QStringList stringOptions(const char *listKey) const;

    SwitchButton *m_enabled;
    LabelButton *m_symbolRate;
    EnumTextButton *m_filterType;
    EnumTextButton *m_modulationType;
    LabelButton *m_filterAlpha;
    LabelButton *m_pn;
    LabelButton *m_filterLength;
    LabelButton *m_sequenceSeed;
    EnumTextButton *m_oversample;
    LabelButton *m_fskDeviation;
    QCheckBox *m_defaultTrim;
    QJsonObject m_profile;
    QJsonObject m_editorState;
};
