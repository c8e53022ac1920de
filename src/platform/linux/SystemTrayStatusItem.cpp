// SPDX-License-Identifier: MIT
#include "platform/linux/SystemTrayStatusItem.h"

#include "platform/Menu.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

namespace platform::linux_impl {
namespace {

QString widgetMenuText(const QString &text)
{
    QString literal = text;
    literal.replace(QLatin1Char('\t'), QLatin1Char(' '));
    literal.replace(QLatin1Char('\n'), QLatin1Char(' '));
    literal.replace(QLatin1Char('&'), QLatin1String("&&"));
    return literal;
}

} // namespace

SystemTrayStatusItem::SystemTrayStatusItem()
    : m_tray(std::make_unique<QSystemTrayIcon>()), m_widgetMenu(std::make_unique<QMenu>())
{
    connect(m_widgetMenu.get(), &QMenu::aboutToShow, this, [this] {
        m_highlighted = m_highlightMode;
        showImage();
    });
    connect(m_widgetMenu.get(), &QMenu::aboutToHide, this, [this] {
        m_highlighted = false;
        showImage();
    });
    connect(
        m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && m_menu)
                m_widgetMenu->popup(QCursor::pos());
        });
    m_tray->setContextMenu(m_widgetMenu.get());
    m_tray->show();
}

SystemTrayStatusItem::~SystemTrayStatusItem() = default;

void SystemTrayStatusItem::setImage(const QImage &image)
{
    m_image = image;
    showImage();
}

void SystemTrayStatusItem::setAlternateImage(const QImage &image)
{
    m_alternateImage = image;
    showImage();
}

void SystemTrayStatusItem::setHighlightMode(bool highlight)
{
    m_highlightMode = highlight;
}

void SystemTrayStatusItem::setMenu(Menu *menu)
{
    if (m_menu)
        disconnect(m_menu, nullptr, this, nullptr);
    m_menu = menu;
    if (m_menu) {
        connect(m_menu, &Menu::itemAdded, this, &SystemTrayStatusItem::rebuildMenu);
        connect(m_menu, &Menu::itemChanged, this, &SystemTrayStatusItem::renderItem);
    }
    rebuildMenu();
}

void SystemTrayStatusItem::hide()
{
    m_tray->hide();
}

void SystemTrayStatusItem::showImage()
{
    const QImage &image = m_highlighted && !m_alternateImage.isNull() ? m_alternateImage : m_image;
    if (!image.isNull())
        m_tray->setIcon(QIcon(QPixmap::fromImage(image)));
}

void SystemTrayStatusItem::rebuildMenu()
{
    m_widgetMenu->clear();
    if (!m_menu)
        return;
    for (int i = 0; i < m_menu->numberOfItems(); ++i) {
        const MenuItem *item = m_menu->itemAtIndex(i);
        QAction *action
            = item->isSeparatorItem() ? m_widgetMenu->addSeparator() : m_widgetMenu->addAction(QString());
        action->setData(QVariant::fromValue(quintptr(item)));
        if (!item->isSeparatorItem()) {
            connect(action, &QAction::triggered, this, [this, i] {
                if (m_menu && i < m_menu->numberOfItems())
                    m_menu->itemAtIndex(i)->trigger();
            });
        }
        renderItem(item);
    }
}

void SystemTrayStatusItem::renderItem(const MenuItem *item)
{
    for (QAction *action : m_widgetMenu->actions()) {
        if (action->data().value<quintptr>() != quintptr(item))
            continue;
        action->setVisible(!item->isHidden());
        if (item->isSeparatorItem())
            return;
        action->setText(widgetMenuText(item->title()));
        action->setEnabled(item->hasAction());
        action->setCheckable(item->hasAction() && item->state() == MenuItem::OnState);
        action->setChecked(item->state() == MenuItem::OnState);
        if (item->keyEquivalent().size() == 1)
            action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + item->keyEquivalent().toUpper()));
        return;
    }
}

std::unique_ptr<StatusItem> SystemTrayStatusBar::statusItemWithVariableLength()
{
    return std::make_unique<SystemTrayStatusItem>();
}

void SystemTrayStatusBar::removeStatusItem(StatusItem &item)
{
    static_cast<SystemTrayStatusItem &>(item).hide();
}

qreal SystemTrayStatusBar::thickness() const
{
    return 22;
}

qreal SystemTrayStatusBar::devicePixelRatio() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace platform::linux_impl
