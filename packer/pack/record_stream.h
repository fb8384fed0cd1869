// The record stream of an application's files, read from disk piece by piece as
// the compressor asks for it: the files are never held whole, and reading goes on
// while the compressor's workers compress what came before.
#pragma once

#include "packer/pack/application_listing.h"
#include "packer/pack/payload_writer.h"

#include <stdint.h>
#include <vector>

// The stream's size as the files were listed.
uint64_t file_stream_size(const std::vector<app_file> &files);
// A source over files (which must outlive it). A file whose size differs from the
// listed one, or that cannot be read, fails the stream with a reason.
stream_source file_stream_source(const std::vector<app_file> &files);
