"""draw's release program, packaging/release: each platform of
cmake/platforms.txt built, packaged and tested (build), each release file
made by its own system's tool (deb, rpm, archives), from what CMake's
install components put in place (stage); then the bills of materials
(sbom), SHA256SUMS and its signature (__main__).  What a file is called is
names'; the project's facts and the release's time are project's."""
