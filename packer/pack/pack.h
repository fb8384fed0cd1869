// The modes that write: a launcher (or only its payload, or with --dry-run only
// the listing) from an application directory, and a launcher around a payload
// that is given. Each tells a failure in one line and returns the exit code.
#pragma once

#include "packer/command_line.h"

int pack_application(const packer_options &options);
int write_given_payload(const packer_options &options);
