#include "gui/common/post_to_gui.h"

namespace vorn::detail {

namespace {

struct GateState {
    std::mutex mutex;
    QCoreApplication* app = nullptr;
};

// Never destroyed: a background task may take the gate while static objects are destroyed.
GateState& state()
{
    static auto* shared = new GateState;
    return *shared;
}

// Runs at the start of the application's destructor, before anything of it is taken down.
void closeGate()
{
    const std::lock_guard lock(state().mutex);
    state().app = nullptr;
}

} // namespace

ApplicationGate::ApplicationGate()
    : lock(state().mutex)
    , app(state().app)
{
}

void ApplicationGate::open()
{
    QCoreApplication* running = QCoreApplication::instance();
    const std::lock_guard lock(state().mutex);
    if (running != nullptr && state().app != running) {
        state().app = running;
        qAddPostRoutine(closeGate);
    }
}

} // namespace vorn::detail
