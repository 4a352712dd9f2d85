#include "config/asset_table.h"
#include "platform/fake/fake_desktop.h"
#include "startup/program.h"
#include "startup/stand_in.h"

namespace {
// Placeholder for the update checker's record until the update work is wired in.
struct PendingUpdates {};
}  // namespace

int main() {
    mirovane::exit_with([] {
        mirovane::HeadlessDesktop desktop;
        mirovane::ProgramParts parts{
            .updates = mirovane::ManagedValue::of(std::make_shared<PendingUpdates>()),
            .setup = mirovane::stand_in_setup(),
            .on_window_event = [](mirovane::DesktopApp&, const mirovane::WindowEvent&) {},
            .dispatch_command = [](mirovane::DesktopApp&, mirovane::PageCall&) { return false; },
        };
        return mirovane::run_program(desktop, std::move(parts), mirovane::embedded_assets());
    });
}
