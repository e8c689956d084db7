#pragma once

#include "core/wiki/wiki_client.h"
#include "core/wiki/wiki_page.h"

#include <QIcon>
#include <QWidget>

#include <memory>
#include <string>

class QApplication;
class QLabel;

namespace vorn {

// The wiki window: "Wiki yükleniyor..." while its page loads, then the search entry, the
// numbered rows and "Kapat", or the loading error in place of the label.
class WikiDialog final : public QWidget {
    Q_OBJECT
public:
    // `iconResource` may be null; the application's icon is used then, if it has one.
    WikiDialog(QApplication& a, const QIcon* iconResource, std::shared_ptr<WikiClient> client);

    // Replaces the loading label's text; the window stays in that state.
    void showError(const QString& text);
    // Replaces the loading label by the page. Picture buttons open viewers below `baseURL`.
    void showPage(std::shared_ptr<const WikiPage> page, std::string baseURL);

private:
    QApplication& app;
    QIcon icon;
    bool hasIcon = false;
    std::shared_ptr<WikiClient> client;
    std::string baseURL;
    QLabel* loadingLabel = nullptr;
};

// Opens a new wiki window, 900 × 700 in the middle of the screen, starts its loading task and
// returns at once. The window deletes itself when closed; a task that ends after that drops its
// results. `iconResource` may be null.
WikiDialog* showWikiDialog(QApplication& a, const QIcon* iconResource);

} // namespace vorn
