/*
 * Puts a wiki window on screen in its loading state, fetches the page in a background task and
 * posts either the page or an error text back to the window. loadingLabel doubles as the state: it
 * is set while the page loads or after it has failed, and null once the page is on show, after
 * which both showError and showPage do nothing. The loading task and the picture viewers share one
 * client, so each keeps it alive for as long as it needs it.
 */
#include "gui/wiki/wiki_dialog.h"

#include "core/common/background_task.h"
#include "core/launcher/server_addresses.h"
#include "gui/common/post_to_gui.h"
#include "gui/common/window_setup.h"
#include "gui/wiki/picture_viewer_window.h"
#include "gui/wiki/wiki_lines_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace vorn {

WikiDialog::WikiDialog(QApplication& a, const QIcon* iconResource,
                       std::shared_ptr<WikiClient> wikiClient)
    : app(a)
    , client(std::move(wikiClient))
{
    setObjectName("wikiWindow");
    setWindowTitle(QStringLiteral("Wiki"));
    setWindowIconOrDefault(*this, iconResource);
    // Picture viewers opened from here get the same icon.
    if (iconResource != nullptr) {
        // Copied because viewers open on later button presses, when the caller's icon may be gone.
        // hasIcon remembers that one was given, so that viewers otherwise get null.
        icon = *iconResource;
        hasIcon = true;
    }
    resize(900, 700);
    centerOnScreen(*this);

    loadingLabel = new QLabel(QStringLiteral("Wiki yükleniyor..."), this);
    loadingLabel->setObjectName("loadingLabel");
    loadingLabel->setTextFormat(Qt::PlainText);
    loadingLabel->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(loadingLabel, 0, Qt::AlignCenter);
}

void WikiDialog::showError(const QString& text)
{
    if (loadingLabel != nullptr) {
        loadingLabel->setText(text);
    }
}

void WikiDialog::showPage(std::shared_ptr<const WikiPage> page, std::string pageBaseURL)
{
    if (loadingLabel == nullptr) {
        return;
    }
    baseURL = std::move(pageBaseURL);
    // Deleting the label also takes it out of the layout, which leaves the layout empty for the
    // page. The pointer must be cleared with it, since both show methods test it.
    delete loadingLabel;
    loadingLabel = nullptr;
    // The cast holds because the constructor installed a QVBoxLayout; changing the layout's type
    // there means changing it here too.
    auto* content = static_cast<QVBoxLayout*>(layout());

    auto* topBar = new QHBoxLayout;
    auto* searchLabel = new QLabel(QStringLiteral("Ara: "), this);
    searchLabel->setTextFormat(Qt::PlainText);
    auto* searchEntry = new QLineEdit(this);
    searchEntry->setObjectName("searchEntry");
    searchEntry->setPlaceholderText(QStringLiteral("Ara..."));
    topBar->addWidget(searchLabel);
    topBar->addWidget(searchEntry, 1);

    auto* lines = new WikiLinesWidget(std::move(page), this);
    lines->setObjectName("scrollContainer");
    lines->setMinimumSize(880, 550);
    lines->setPictureHandler([this](const std::string& imageName) {
        showImageWindow(app, hasIcon ? &icon : nullptr, imageName, baseURL, client);
    });
    connect(searchEntry, &QLineEdit::textChanged, lines, &WikiLinesWidget::setFilter);

    auto* closeBtn = new QPushButton(QStringLiteral("Kapat"), this);
    closeBtn->setObjectName("closeBtn");
    connect(closeBtn, &QPushButton::clicked, this, &QWidget::close);

    content->addLayout(topBar);
    content->addWidget(lines, 1);
    content->addWidget(closeBtn);
}

WikiDialog* showWikiDialog(QApplication& a, const QIcon* iconResource)
{
    auto client = std::make_shared<WikiClient>();
    auto* dialog = new WikiDialog(a, iconResource, client);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    // The task reaches the dialog only through the target, because the user may close and so
    // delete the window while the page is still loading.
    runInBackground([target = GuiTarget<WikiDialog>(dialog), client = std::move(client)] {
        auto loaded = loadWiki(*client, getServerBaseURLs());
        if (!loaded) {
            target.post([text = QString::fromStdString(loaded.error().text)](WikiDialog& d) {
                d.showError(text);
            });
            return;
        }
        // Without mutable the captures would be const, and the moves inside would turn into
        // copies.
        target.post([page = std::move(loaded->page),
                     baseURL = std::move(loaded->baseURL)](WikiDialog& d) mutable {
            d.showPage(std::move(page), std::move(baseURL));
        });
    });
    return dialog;
}

} // namespace vorn
