#include "core/updater/report/pass_report.h"

#include "core/updater/report/progress_text.h"

#include <string>
#include <utility>

namespace vorn {

std::string planningText(std::size_t count)
{
    return "Dosyalar inceleniyor (" + groupDigits(count, 4) + " dosya)…";
}

PassObserver reportTo(ProgressSetter progress, StatusSetter setStatus,
                      TransferProgressSetter transferProgress)
{
    return [progress = std::move(progress), setStatus = std::move(setStatus),
            transferProgress = std::move(transferProgress)](const PassEvent& event) {
        const auto show = [&](const char* prefix) {
            if (setStatus) {
                setStatus(prefix + std::string(event.entry->Name));
            }
        };
        switch (event.kind) {
        case PassEvent::Kind::ListFetching:
            if (setStatus) {
                setStatus(std::string(listFetchingText));
            }
            break;
        case PassEvent::Kind::Planning:
            if (setStatus) {
                setStatus(planningText(event.count));
            }
            break;
        case PassEvent::Kind::Value:
            if (progress) {
                progress(event.value);
            }
            break;
        case PassEvent::Kind::Checking:
            show("Kontrol ediliyor: ");
            break;
        case PassEvent::Kind::Current:
            show("Güncel: ");
            break;
        case PassEvent::Kind::Downloading:
            show("İndiriliyor: ");
            break;
        case PassEvent::Kind::Transfer:
            if (transferProgress) {
                transferProgress({std::string(event.entry->Name), event.index, event.count,
                                  event.done, event.total, event.patch, event.passBytes});
            }
            break;
        case PassEvent::Kind::ProgramReplaced:
            break;
        }
    };
}

} // namespace vorn
