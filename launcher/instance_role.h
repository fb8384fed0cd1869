// Which role a run takes: a parent, which unpacks and starts its own child, or
// that child, which runs the application from its parent's directory.
#pragma once

#include "common/run_status.h"

enum instance_role { parent_instance, child_instance };

// Parent instance unless QUARLO_ONEFILE_PARENT names a live process running this
// same executable (or, where its image cannot be read, the process that started
// this one).
instance_role detect_instance_role(void);

// A run started by the process that QUARLO_ONEFILE_PARENT names.
bool started_by_named_parent(void);

// Parent only: token texts and a directory inherited from whatever started this
// run are never reused, and the run's own id is published for the child and the
// PID token.
void prepare_parent_environment(void);

// What the child's check of its directory found.
enum class child_directory { own, not_its_own };
// A child works only in a directory that its parent made and checked: one that is
// gone, not this user's own or open to others belongs to no parent of this run
// (another user's launcher, whose variables a privileged shell inherited, say).
// *found: own, or not_its_own for a run that is to go on as a parent with fresh
// tokens. A run that a launcher parent started itself gets a failure instead (the
// missing folder's line, or the launch failure), so that no run ever starts a child
// of its own; so does a run whose folder is gone where the system does not tell
// which process started it.
run_status confirm_child_directory(const wchar_t *target_directory, child_directory *found);
