#pragma once
// Builds the records the page reads from the application's state: the status record and
// the pairing QR code.
#include "commands/app_handle.h"
#include "commands/status.h"
#include "core/result.h"

namespace mirovane {

// "starting" while AppState or HostInfo is not registered.
Result<Status> build_status(const App& app);

// The SVG of the pairing address (of the empty text while the state is not registered);
// the encoder's text when the address cannot be encoded.
Result<std::string> qr_svg(const App& app);

}  // namespace mirovane
