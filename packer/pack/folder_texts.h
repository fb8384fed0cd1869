// Build-time texts that become a folder's name: the product names the default
// cache folder, and any text a --target-dir spec names becomes part of a path.
#pragma once

#include "packer/image/build_settings.h"

#include <string>

// False, with one line naming the option and the fault, when a text that names a
// folder could not be (part of) one folder's name on either target: ".", "..", a
// separator, a control character, a device name or a character Windows refuses;
// empty, where it is the whole name.
// The same rule for both targets, so that one application keeps one folder.
bool check_folder_texts(const build_settings &settings, bool target_spec_given, std::string &error);
