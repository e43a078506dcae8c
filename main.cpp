// draw: print 20 pseudo-random whole numbers from 1 to 64 on one line.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "crt_rand.h"

namespace {

const std::int32_t N = 64, M = 20;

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

// One line on standard error, in a single write so that it cannot be
// interleaved with another process's output on the same stream.
void report_write_error(int err)
{
	std::string msg = "draw: write error";
	if (err != 0) {
		msg += ": ";
		msg += std::strerror(err);
	}
	msg += '\n';
	std::fwrite(msg.data(), 1, msg.size(), stderr);
}

} // namespace

int main()
{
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
