#pragma once

#include "labelbutton.h"
#include "popupwidget.h"

#include <QList>
#include <QListView>
#include <QPointer>

class QListWidget;

// A value button for a choice: its value line shows the current entry's text
// and a click opens a drop-down of the entries. Picking an enabled entry makes
// it current and emits currentItemEdited with its value; disabled entries are
// shown but cannot be picked.
class CONTROLS_EXPORT EnumTextButton : public LabelButton
{
    Q_OBJECT
public:
    struct EnumSpec
    {
        EnumSpec() = default;
        EnumSpec(int value, const QString &text, bool enabled = true)
            : value(value), text(text), enabled(enabled) {}

        int value = 0;
        QString text;
        bool enabled = true;

        bool operator==(const EnumSpec &other) const
        {
            return value == other.value && text == other.text && enabled == other.enabled;
        }
    };

    explicit EnumTextButton(QWidget *parent = nullptr);
    ~EnumTextButton() override;

    // Replaces the entries. The current entry stays when an entry with its
    // value remains; otherwise there is none and the value line is empty.
    void setEnums(const QList<EnumSpec> &enums);
    QList<EnumSpec> enums() const { return m_enums; }

    // Makes the entry with this value current and shows its text; false (and
    // nothing changes) when no entry has the value. Emits nothing.
    bool setCurrentEnum(int value);
    // The current entry, or a default EnumSpec when there is none.
    EnumSpec currentEnumSpec() const;
    int currentIndex() const { return m_current; }

    void setItemEnabled(int index, bool enabled);
    bool isItemEnabled(int index) const;

    // Layout of the drop-down: a list, or a grid of tiles (QListView::IconMode).
    void setViewMode(QListView::ViewMode mode);
    QListView::ViewMode viewMode() const { return m_viewMode; }
    // Title shown at the top of the drop-down (none when empty).
    void setTitleText(const QString &title);
    QString titleText() const { return m_title; }

    // The open drop-down, or null.
    PopupWidget *popupWidget() const { return m_popup; }

public slots:
    void showPopup();

signals:
    void currentItemEdited(int value);

protected:
    void nextCheckState() override;

private:
    void pick(int index);
    QListWidget *buildList();

    QList<EnumSpec> m_enums;
    int m_current = -1;
    QListView::ViewMode m_viewMode = QListView::ListMode;
    QString m_title;
    QPointer<PopupWidget> m_popup;
};

Q_DECLARE_METATYPE(EnumTextButton::EnumSpec)
