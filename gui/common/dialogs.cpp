/*
 * Both kinds of message box go through one helper and differ only in icon, title and text.
 */
#include "gui/common/dialogs.h"

#include <QMessageBox>

namespace vorn {
namespace {

void showDialog(QWidget& window, QMessageBox::Icon kind, const QString& title, const QString& text)
{
    // On the heap because open() returns before the player answers. WA_DeleteOnClose frees the box
    // when it closes, and the parent frees it if the window goes first.
    auto* box = new QMessageBox(kind, title, text, QMessageBox::Ok, &window);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace

void showErrorDialog(QWidget& window, const QString& text)
{
    showDialog(window, QMessageBox::Critical, QStringLiteral("Hata"), text);
}

void showLimitDialog(QWidget& window, std::int64_t limit)
{
    showDialog(window, QMessageBox::Information, QStringLiteral("Uyarı"),
               QStringLiteral("Maksimum oyun sayısına (%1) ulaşıldı.\nYeni oyun başlatılamaz.")
                   .arg(limit));
}

} // namespace vorn
