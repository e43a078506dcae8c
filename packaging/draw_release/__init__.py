"""draw's release program, packaging/release: each platform of
cmake/platforms.txt built and tested by CMake, then each release file
laid out from the build's install (stage) and made by its own system's
tool (deb, rpm, archives), and tested (build); then the bills of
materials (sbom), SHA256SUMS and its signature, and the repositories
(repository), all into a scratch folder renamed into place at the end
(__main__); publish copies them to where they are served.  What a file
is called is names'; the project's facts and the release's time are
project's; the platforms are CMake's table, read by platforms."""
