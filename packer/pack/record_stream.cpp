/*
 * Produces the record stream lazily from a list of app_file entries. file_stream_source wraps a
 * shared file_stream in a stream_source, and each call to next hands over one piece: a record
 * header, an in-memory file's header with its contents, up to read_size bytes of an open file, or
 * the end marker. Position, the open FILE and the reusable header and buffer persist between
 * calls, so a piece stays valid only until the next call. file_stream_size predicts the total from
 * the listed sizes, and the reader enforces those sizes.
 */
#include "packer/pack/record_stream.h"

#include "packer/host.h"
#include "payload/payload_format.h"

#include <errno.h>
#include <memory>
#include <stdio.h>
#include <string.h>
#include <string>

namespace {

// Large enough that the compressor's jobs fill in a few reads.
const size_t read_size = size_t(1) << 20;

struct file_stream {
    const std::vector<app_file> *files;
    size_t index = 0; // the file being read, or the next one to start
    FILE *current_file = nullptr;
    uint64_t left = 0; // bytes of the open file still to hand over
    bool ended = false;
    std::string header;
    std::string buffer;

    ~file_stream() {
        if (current_file != nullptr) {
            fclose(current_file);
        }
    }

    source_step next(std::string_view &piece, std::string &error) {
        if (current_file != nullptr) {
            const app_file &file = (*files)[index];
            // Once the listed size is handed over, one more byte is tried before closing. The
            // index advances whether or not that check fails.
            if (left == 0) {
                // The listed size was handed over: anything more means the file changed.
                bool grew = fgetc(current_file) != EOF;
                fclose(current_file);
                current_file = nullptr;
                ++index;
                if (grew) {
                    error = file.path + ": changed while it was packed";
                    return source_step::failed;
                }
            } else {
                // A 2.5 MiB file arrives as pieces of 1, 1 and 0.5 MiB, each one overwriting
                // buffer.
                size_t want = left < read_size ? static_cast<size_t>(left) : read_size;
                size_t got = fread(&buffer[0], 1, want, current_file);
                // Getting nothing before the listed size ends means a read error when ferror says
                // so, and otherwise that the file shrank.
                if (got == 0) {
                    error = file.path + (ferror(current_file)
                                             ? ": cannot read: " + std::string(strerror(errno))
                                             : ": changed while it was packed");
                    return source_step::failed;
                }
                left -= got;
                piece = std::string_view(buffer.data(), got);
                return source_step::piece;
            }
        }
        // The ended flag sends the end marker as a piece of its own, once; every later call
        // reports end.
        if (index == files->size()) {
            if (ended) {
                return source_step::end;
            }
            ended = true;
            header.clear();
            append_end_marker(header);
            piece = header;
            return source_step::piece;
        }
        const app_file &file = (*files)[index];
        // A file held in memory goes out as one piece, header and data together, with no file
        // opened.
        if (file.contents != nullptr) {
            ++index;
            header.clear();
            append_record_header(header, file.name, file.contents->size());
            header += *file.contents;
            piece = header;
            return source_step::piece;
        }
        current_file = open_file(file.path, "rb");
        if (current_file == nullptr) {
            error = file.path + ": cannot read: " + strerror(errno);
            return source_step::failed;
        }
        // Only the header is returned now; the data follows on later calls through the branch
        // above, which relies on current_file and left being set here.
        left = file.size;
        header.clear();
        append_record_header(header, file.name, file.size);
        piece = header;
        return source_step::piece;
    }
};

} // namespace

uint64_t file_stream_size(const std::vector<app_file> &files) {
    // The end marker counts as record_name_unit_size bytes, and each record adds its header size
    // for its name length plus its listed size.
    uint64_t size = record_name_unit_size; // the end marker
    for (const app_file &file : files) {
        size += record_header_size(file.name.size()) + file.size;
    }
    return size;
}

stream_source file_stream_source(const std::vector<app_file> &files) {
    // The shared_ptr keeps the state alive across copies of the returned function, and the
    // destructor closes a file left open when the stream is dropped early.
    auto stream = std::make_shared<file_stream>();
    stream->files = &files;
    stream->buffer.resize(read_size);
    return [stream](std::string_view &piece, std::string &error) {
        return stream->next(piece, error);
    };
}
