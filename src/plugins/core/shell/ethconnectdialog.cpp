/*
 * Asks for a device's IPv4 address and which of two fixed ports to use, then shows how the attempt
 * goes; connecting is left to whoever receives connectRequested(). Edits run through
 * onInputChanged(), which rereads the host's adapters, refills the local interface row and
 * recomputes the hint and the Connect button. Two flags guard the status text: m_busy while an
 * attempt runs and m_resultShown while its outcome is on view, and either one keeps
 * updateIdleStatus() from replacing it. showConnectProgress() locks the dialog, and showResult(),
 * reached through the two error methods, unlocks it. The local interface on display informs the
 * user and is not part of the request.
 */
#include "ethconnectdialog.h"

#include "../hostnetwork/hostnetwork.h"

#include <controls/combobox.h>
#include <controls/thememanager.h>
#include <utils/settings.h>
#include <utils/stringutils.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

namespace Core {
namespace Internal {

namespace {

// Qt does not re-evaluate style sheet selectors on a dynamic property when that property changes,
// so the style has to be removed and applied again for a new value to show.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// The comparison is case-sensitive and matches a word anywhere in the text, even inside a longer
// one. Callers therefore pass lower-case text and lower-case words.
bool containsAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *word : words) {
        if (text.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

// Builds the mask with the first octet in the top byte, so addresses combined with it must use the
// same layout. A prefix of 0 or less, or above 32, gives 0, which collectLocalInterfaces() takes
// as a reason to skip the entry.
quint32 netmaskFromPrefix(int prefix)
{
    if (prefix >= 32)
        return prefix == 32 ? 0xffffffffu : 0u;
    if (prefix <= 0)
        return 0;
    // The checks above leave 1 to 31 here, which keeps the shift below the width of the type. For
    // prefix 24, 1u << 8 is 256, less one is 0xff, and inverted that is 0xffffff00.
    return ~((1u << (32 - prefix)) - 1u);
}

} // namespace

QString LocalInterfaceInfo::interfaceId() const
{
    return (key.isEmpty() ? label : key) + QLatin1Char('|') + QString::number(address);
}

EthConnectDialog::EthConnectDialog(QWidget *parent)
    : Controls::Dialog(parent, QString(), Controls::TitleBar::Close, QDialogButtonBox::NoButton)
{
    setObjectName(QStringLiteral("EthConnectDialog"));
    setHideWhenParentHidden(true);
    setFixedWidth(420);
    setTitle(tr("ETH Connect"));
    setConfirmButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, {tr("Connect"), tr("Cancel")});

    auto *layout = new QVBoxLayout(contentWidget());
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(12);
    layout->addLayout(form);

    // The stored address replaces the default only if it has IPv4 format. This happens before
    // textChanged is connected, so onInputChanged() does not run while the widgets it uses are
    // still missing.
    m_addressEdit = new QLineEdit(QStringLiteral("192.168.1.100"));
    if (Utils::Settings *settings = Utils::Settings::instance()) {
        const QString stored = settings->getDeviceAddress();
        if (Utils::isIPv4Format(stored))
            m_addressEdit->setText(stored);
    }
    // Creates one port row and hands the edit and check box back through the reference parameters.
    // The edit is read-only and merely displays the port; the numbers sent are the constants in
    // onConnectClicked(), so a changed port must be changed in both places.
    auto portRow = [](QLineEdit *&edit, QCheckBox *&box, const QString &port) {
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        edit = new QLineEdit(port);
        edit->setReadOnly(true);
        edit->setFocusPolicy(Qt::NoFocus);
        box = new QCheckBox;
        box->setObjectName(QStringLiteral("port%1CheckBox").arg(port));
        box->setChecked(true);
        box->setToolTip(tr("Connect port %1").arg(port));
        box->setAccessibleName(box->toolTip());
        box->setFixedSize(32, 32);
        h->addWidget(edit, 1);
        h->addWidget(box);
        return row;
    };
    form->addRow(tr("IP Address"), m_addressEdit);
    form->addRow(tr("Port") + QStringLiteral(" 1"), portRow(m_port1Edit, m_port5000Box, QStringLiteral("5000")));
    form->addRow(tr("Port") + QStringLiteral(" 2"), portRow(m_port2Edit, m_port5001Box, QStringLiteral("5001")));
    // Needs both check boxes, so it follows the port rows. This call covers the current theme, the
    // connection below later changes.
    applyCheckBoxStyle();
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this,
            &EthConnectDialog::applyCheckBoxStyle);

    // The label and the chooser share one form row, and refreshLocalInterfaces() shows one of them
    // at a time: the label for no interface or a single one, the chooser for several.
    auto *container = new QWidget;
    container->setObjectName(QStringLiteral("localInterfaceContainer"));
    auto *v = new QVBoxLayout(container);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    m_interfaceLabel = new QLabel;
    m_interfaceLabel->setWordWrap(true);
    m_interfaceLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_interfaceChooser = new Controls::ComboBox;
    m_interfaceChooser->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
    v->addWidget(m_interfaceLabel);
    v->addWidget(m_interfaceChooser);
    form->addRow(tr("Local Interface"), container);

    m_statusLabel = new QLabel;
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setFixedHeight(150);
    m_statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_statusLabel->setProperty("statusState", QStringLiteral("normal"));
    layout->addWidget(m_statusLabel);

    // The buttons are recognised by their "id" property, so this search has to come after
    // setConfirmButtons(). The lines below use both pointers without a check and rely on both
    // having been found.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        const int id = button->property("id").toInt();
        if (id == QDialogButtonBox::Ok)
            m_connectButton = button;
        else if (id == QDialogButtonBox::Cancel)
            m_cancelButton = button;
    }
    // The buttons do not finish the dialog themselves: Connect asks the controller,
    // Cancel goes through reject(), which refuses while a batch runs.
    m_connectButton->setDefault(true);
    // Drops the connections from the two buttons to this dialog that exist so far. It must stay
    // ahead of the connects below, or it would remove those as well.
    disconnect(m_connectButton, nullptr, this, nullptr);
    disconnect(m_cancelButton, nullptr, this, nullptr);
    connect(m_connectButton, &QPushButton::clicked, this, &EthConnectDialog::onConnectClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &EthConnectDialog::reject);

    connect(m_addressEdit, &QLineEdit::textChanged, this, &EthConnectDialog::onInputChanged);
    connect(m_port5000Box, &QCheckBox::toggled, this, &EthConnectDialog::onInputChanged);
    connect(m_port5001Box, &QCheckBox::toggled, this, &EthConnectDialog::onInputChanged);
    connect(m_interfaceChooser, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &EthConnectDialog::onInputChanged);

    // The initial values were set before the signals were connected, so the first status and
    // button state have to be computed explicitly.
    updateIdleStatus();
    updateConnectButton();
}

bool EthConnectDialog::eventFilter(QObject *watched, QEvent *event)
{
    return Controls::Dialog::eventFilter(watched, event);
}

void EthConnectDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
}

void EthConnectDialog::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
}

// While m_busy is set the request to close is ignored, and the dialog stays open until
// showResult() clears the flag.
void EthConnectDialog::reject()
{
    if (!m_busy)
        QDialog::reject();
}

// Themes other than Light use the images without a suffix. Both boxes get the complete sheet
// again, as the image paths are baked into its text.
void EthConnectDialog::applyCheckBoxStyle()
{
    const bool light = Controls::ThemeManager::instance()->currentTheme() == Controls::ThemeManager::Light;
    const QString sheet =
        QStringLiteral("QCheckBox {background-color: transparent;spacing: 0px;padding-left: 4px;}"
                       "QCheckBox::indicator {width: 24px;height: 24px;border: none;background: transparent;"
                       "image: none;border-image: none;}"
                       "QCheckBox::indicator:checked {border-image: url(%1);}"
                       "QCheckBox::indicator:unchecked {border-image: url(%2);}")
            .arg(light ? QStringLiteral(":/Controls/Image/checkbox_checked_light")
                       : QStringLiteral(":/Controls/Image/checkbox_checked"),
                 light ? QStringLiteral(":/Controls/Image/checkbox_unchecked_light")
                       : QStringLiteral(":/Controls/Image/checkbox_unchecked"));
    m_port5000Box->setStyleSheet(sheet);
    m_port5001Box->setStyleSheet(sheet);
}

// The flag must be cleared first, because updateIdleStatus() returns early while a result is
// shown. An edit thus replaces the last outcome with the idle hint.
void EthConnectDialog::onInputChanged()
{
    m_resultShown = false;
    updateIdleStatus();
    updateConnectButton();
}

// Connect needs three things: no attempt running, at least one port ticked, and a valid IPv4
// address once surrounding spaces are trimmed. Code that changes one of them has to call this
// afterwards.
void EthConnectDialog::updateConnectButton()
{
    m_connectButton->setEnabled(!m_busy && (m_port5000Box->isChecked() || m_port5001Box->isChecked())
                                && Utils::isIPv4Format(m_addressEdit->text().trimmed()));
    repolishButton(m_connectButton);
}

// Emits the trimmed address with the ticked ports, 5000 ahead of 5001. m_busy is not set here;
// that happens when showConnectProgress() is called.
void EthConnectDialog::onConnectClicked()
{
    if (m_busy || !m_connectButton->isEnabled())
        return;
    QList<quint16> ports;
    if (m_port5000Box->isChecked())
        ports << 5000;
    if (m_port5001Box->isChecked())
        ports << 5001;
    if (!ports.isEmpty())
        emit connectRequested(m_addressEdit->text().trimmed(), ports);
}

// Sets the text and the "statusState" property that styling can select on. Visibility is left to
// the caller, since the idle hint may be set and yet stay hidden.
void EthConnectDialog::setStatus(const QString &state, const QString &text)
{
    m_statusLabel->setProperty("statusState", state);
    repolish(m_statusLabel);
    m_statusLabel->setText(text);
}

void EthConnectDialog::updateIdleStatus()
{
    if (m_busy || m_resultShown)
        return;
    // Refilled even if the address turns out to be malformed below, so the interface row follows
    // the host's adapters on each idle update.
    refreshLocalInterfaces();
    const QList<LocalInterfaceInfo> interfaces = collectLocalInterfaces();
    const QString text = m_addressEdit->text().trimmed();
    // Connect stays greyed for such an address; this says why.
    if (!text.isEmpty() && !Utils::isIPv4Format(text)) {
        setStatus(QStringLiteral("error"), tr("%1 is not an IP address such as 192.168.1.100.").arg(text));
        m_statusLabel->setVisible(true);
        return;
    }
    // The hint appears if the host has no usable interface, or if a valid address lies in none of
    // their subnets. With an empty address and at least one interface it stays hidden.
    bool show = interfaces.isEmpty();
    if (!show && Utils::isIPv4Format(text)) {
        const HostNetwork *network = HostNetwork::instance();
        const quint32 address = network ? network->ipv4Address(text) : 0;
        show = std::none_of(interfaces.begin(), interfaces.end(), [address](const LocalInterfaceInfo &i) {
            return i.netmask != 0 && (i.netmask & address) == (i.netmask & i.address);
        });
    }
    setStatus(QStringLiteral("normal"),
              tr("Enter the IP and port printed on device. Ensure the host has a local interface that the device IP "
                 "is reachable through the current routing."));
    m_statusLabel->setVisible(show);
}

void EthConnectDialog::showConnectProgress(int index, int total, const QString &address, quint16 port)
{
    m_busy = true;
    m_resultShown = false;
    setTitleButtons(Controls::TitleBar::NoButton);
    setInputsEnabled(false);
    m_cancelButton->setEnabled(false);
    repolishButton(m_cancelButton);
    setStatus(QStringLiteral("normal"),
              tr("Connecting") + QStringLiteral(" %1/%2 %3:%4...").arg(index).arg(total).arg(address).arg(port));
    m_statusLabel->setVisible(true);
    updateConnectButton();
}

// Undoes the lock of showConnectProgress(). m_busy has to be cleared before updateConnectButton(),
// which would otherwise leave Connect disabled. m_resultShown then keeps the text until an input
// changes or a new attempt starts.
void EthConnectDialog::showResult(const QString &text)
{
    m_busy = false;
    m_resultShown = true;
    setTitleButtons(Controls::TitleBar::Close);
    setInputsEnabled(true);
    m_cancelButton->setEnabled(true);
    repolishButton(m_cancelButton);
    setStatus(QStringLiteral("error"), text);
    m_statusLabel->setVisible(true);
    updateConnectButton();
}

void EthConnectDialog::showConnectError(const QString &message)
{
    showResult(message);
}

// Lines are joined into one text, so several failures appear together, each on its own row of the
// status label.
void EthConnectDialog::showConnectFailures(const QStringList &lines)
{
    showResult(lines.join(QLatin1Char('\n')));
}

void EthConnectDialog::setInputsEnabled(bool on)
{
    for (QWidget *w : {static_cast<QWidget *>(m_addressEdit), static_cast<QWidget *>(m_port1Edit),
                       static_cast<QWidget *>(m_port2Edit), static_cast<QWidget *>(m_port5000Box),
                       static_cast<QWidget *>(m_port5001Box)})
        w->setEnabled(on);
    // The chooser is enabled only if it is in use and its current item carries an id. isHidden()
    // is used because it reports the widget's own state, whereas isVisible() would also be false
    // while the dialog itself is not shown.
    m_interfaceChooser->setEnabled(on && !m_interfaceChooser->isHidden()
                                   && !m_interfaceChooser->currentData(Qt::UserRole).toString().isEmpty());
    m_interfaceLabel->setEnabled(on);
}

// Call this after changing the button's enabled state: it copies that state to a label inside the
// button, if there is one, and restyles both.
void EthConnectDialog::repolishButton(QPushButton *button)
{
    if (auto *label = button->findChild<QLabel *>()) {
        label->setEnabled(button->isEnabled());
        repolish(label);
    }
    repolish(button);
}

QList<LocalInterfaceInfo> EthConnectDialog::collectLocalInterfaces()
{
    return collectLocalInterfaces(AdapterSource::instance()->adapters());
}

// Works on the given records alone, without reading the dialog's widgets. It filters adapters,
// makes one entry per usable IPv4 address, sorts the entries and then drops duplicates.
QList<LocalInterfaceInfo> EthConnectDialog::collectLocalInterfaces(const QList<AdapterRecord> &adapters)
{
    QList<LocalInterfaceInfo> result;
    const HostNetwork *network = HostNetwork::instance();
    for (const AdapterRecord &adapter : adapters) {
        if (adapter.ifType != 6 || !adapter.up)
            continue;
        const QString friendly = adapter.friendlyName.toLower();
        const QString description = adapter.description.toLower();
        // Both names are checked, since either may be the one that reveals a virtual adapter. They
        // were lower-cased above to suit containsAny().
        const auto isVirtual = [](const QString &text) {
            return containsAny(text, {"vmware", "virtualbox", "hyper-v", "vethernet", "host-only", "npcap",
                                      "loopback", "docker", "vpn", "tap", "tun", "wsl"});
        };
        if (isVirtual(friendly) || isVirtual(description))
            continue;
        const QString both = friendly + QLatin1Char(' ') + description;
        int category = 0;
        // The order of the tests decides mixed cases: "usb bluetooth adapter" contains words from
        // both lists and becomes category 2, not 1. Names that match neither stay at 0.
        if (containsAny(both, {"bluetooth", "bnep", "personal area network", "network bridge", "bridge", "br-"}))
            category = 2;
        else if (containsAny(both, {"usb", "ax88179", "asix", "rtl815", "lan78", "cdc", "ecm", "rndis"}))
            category = 1;
        if (adapter.physicalAddressLength == 0)
            continue;
        const char *categoryText = category == 0 ? "Physical" : category == 1 ? "USB" : "Other";
        for (const auto &entry : adapter.ipv4) {
            const quint32 address = entry.first;
            const quint32 netmask = netmaskFromPrefix(entry.second);
            if (address == 0 || netmask == 0)
                continue;
            LocalInterfaceInfo info;
            // The name identifies the adapter, with the friendly name as fallback. If both are
            // empty, interfaceId() uses the label instead.
            info.key = adapter.name.isEmpty() ? adapter.friendlyName : adapter.name;
            info.address = address;
            info.netmask = netmask;
            info.category = category;
            info.label = QCoreApplication::translate("EthConnectDialog", "%1: %2")
                             .arg(QCoreApplication::translate("EthConnectDialog", categoryText),
                                  network ? network->ipv4Text(address) : QString());
            result.append(info);
        }
    }
    // Lower categories come first, so physical adapters lead, then USB, then the rest. Label and
    // address break ties, which keeps the order steady between refreshes and decides what the
    // chooser falls back to.
    std::stable_sort(result.begin(), result.end(), [](const LocalInterfaceInfo &a, const LocalInterfaceInfo &b) {
        if (a.category != b.category)
            return a.category < b.category;
        const int byLabel = QString::localeAwareCompare(a.label, b.label);
        if (byLabel != 0)
            return byLabel < 0;
        return a.address < b.address;
    });
    // Keeps the first entry for each id. Because the list is already sorted, an adapter name and
    // address reported under both categories 0 and 1 survives as category 0.
    QList<LocalInterfaceInfo> unique;
    QSet<QString> seen;
    for (const LocalInterfaceInfo &info : qAsConst(result)) {
        if (!seen.contains(info.interfaceId())) {
            seen.insert(info.interfaceId());
            unique.append(info);
        }
    }
    return unique;
}

// Rebuilds the interface row while trying to keep the user's selection. A single interface stores
// its data as properties on the label, several store theirs as item data in the chooser.
void EthConnectDialog::refreshLocalInterfaces()
{
    // Must be read before the clearing below. Taking it from whichever widget is in use keeps the
    // selection when a second interface joins a single one and the row switches from label to
    // chooser.
    const QString remembered = !m_interfaceChooser->isHidden()
                                   ? m_interfaceChooser->currentData(Qt::UserRole).toString()
                                   : m_interfaceLabel->property("localInterfaceKey").toString();
    const QList<LocalInterfaceInfo> interfaces = collectLocalInterfaces();
    // Refilling changes the current index. Unblocked, that signal would run onInputChanged(),
    // which leads back into this method through updateIdleStatus(), and the refill would recurse.
    const QSignalBlocker blocker(m_interfaceChooser);
    m_interfaceChooser->clear();
    for (QObject *o : {static_cast<QObject *>(m_interfaceLabel), static_cast<QObject *>(m_interfaceChooser)}) {
        o->setProperty("localInterfaceKey", QVariant());
        o->setProperty("localInterfaceAddress", QVariant());
        o->setProperty("localInterfaceNetmask", QVariant());
    }
    m_interfaceLabel->clear();
    // No id is left on the label here, so the earlier selection is forgotten: if several
    // interfaces show up next time, the first is selected.
    if (interfaces.isEmpty()) {
        m_interfaceLabel->setText(tr("Not found"));
        m_interfaceLabel->setVisible(true);
        m_interfaceChooser->setVisible(false);
        m_interfaceChooser->setEnabled(false);
        return;
    }
    if (interfaces.size() == 1) {
        const LocalInterfaceInfo &only = interfaces.first();
        m_interfaceLabel->setText(only.label);
        m_interfaceLabel->setProperty("localInterfaceKey", only.interfaceId());
        m_interfaceLabel->setProperty("localInterfaceAddress", only.address);
        m_interfaceLabel->setProperty("localInterfaceNetmask", only.netmask);
        m_interfaceLabel->setVisible(true);
        m_interfaceLabel->setEnabled(true);
        m_interfaceChooser->setVisible(false);
        m_interfaceChooser->setEnabled(false);
        return;
    }
    // Index 0 is the fallback if the remembered interface is gone, which is the first entry in
    // sort order.
    int current = 0;
    for (int i = 0; i < interfaces.size(); ++i) {
        const LocalInterfaceInfo &info = interfaces.at(i);
        m_interfaceChooser->addItem(info.label);
        // The item data holds the id, the address and the netmask under three successive roles.
        // The id is what the next refresh reads back to find the selection again.
        m_interfaceChooser->setItemData(i, info.interfaceId(), Qt::UserRole);
        m_interfaceChooser->setItemData(i, info.address, Qt::UserRole + 1);
        m_interfaceChooser->setItemData(i, info.netmask, Qt::UserRole + 2);
        if (!remembered.isEmpty() && info.interfaceId() == remembered)
            current = i;
    }
    m_interfaceLabel->setVisible(false);
    m_interfaceChooser->setVisible(true);
    m_interfaceChooser->setCurrentIndex(current);
    m_interfaceChooser->setEnabled(!m_busy);
}

} // namespace Internal
} // namespace Core
