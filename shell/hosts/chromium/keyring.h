// Where the web view keeps the key that encrypts its cookies and saved data.
#pragma once

#include <string>

namespace tv::shell::chromium {

// True when a Secret Service (the desktop keyring) owns its name on the session bus.
// Asks the bus only; never starts a keyring.
bool secret_service_running();

// Chromium's switch: the desktop keyring when there is one, else its basic store.
std::string password_store_switch(bool keyring);

}  // namespace tv::shell::chromium
