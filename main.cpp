// draw: print 20 pseudo-random whole numbers from 1 to 64 on one line.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "crt_rand.h"

namespace {

const std::int32_t N = 64, M = 20;

// Buffers that hold the whole line and the whole message, so that each
// reaches the system in one write, whatever the stream is attached to:
// Windows' runtime leaves a console or NUL unbuffered and would write the
// C++ stream's characters one by one, and a line written in pieces can be
// interleaved with other programs' output on the same terminal or file.
// Static, because the streams use them until the runtime closes them.
std::array<char, 256> out_buffer;
std::array<char, 256> err_buffer;

// Some file systems (NFS, FUSE) report a full disk or an I/O error only
// when the file is closed, so the line is not known to be written until
// standard output is.  The C++ runtime flushes std::cout and std::wcout,
// both over stdout, once more after main returns: detached from their
// buffers they do nothing, instead of reaching a closed FILE.
bool close_stdout()
{
	std::cout.rdbuf(nullptr);
	std::wcout.rdbuf(nullptr);
	// stdout is the runtime's own stream, not memory draw could own.
	// NOLINTNEXTLINE(cppcoreguidelines-owning-memory)
	return std::fclose(stdout) == 0;
}

// One line on standard error, flushed once from its full buffer.
void report_write_error(int err)
{
	std::string msg = "draw: write error";
	if (err != 0) {
		msg += ": ";
		msg += std::strerror(err);
	}
	msg += '\n';
	std::fwrite(msg.data(), 1, msg.size(), stderr);
	std::fflush(stderr);
}

} // namespace

int main()
{
	std::setvbuf(stdout, out_buffer.data(), _IOFBF, out_buffer.size());
	std::setvbuf(stderr, err_buffer.data(), _IOFBF, err_buffer.size());
	errno = 0;
	for (std::int32_t i = 1; i <= M; i++)
		std::cout << crt::rand() % N + 1 << " ";
	std::cout << std::endl;

	// A failed write leaves the stream failed and later output dropped, so
	// one check after the final flush sees any of them, and the close
	// catches what the system reports only then.  errno holds the cause of
	// whichever failed: neither a failed stream nor a failed close makes a
	// further call that could set it.
	if (!std::cout || !close_stdout()) {
		report_write_error(errno);
		return 1;
	}
	return 0;
}
