#!/usr/bin/env bash
# Cross-builds the libraries the Windows programs link statically (bzip2,
# pugixml, nghttp2, libcurl with Schannel for HTTP/HTTPS only, the Ed25519
# part of libsodium, libzstd, googletest) from
# Debian's own source packages, into <build>/deps. The system's apt
# configuration is left alone: the source lines live in a private apt
# configuration under <build>/deps/apt. A library whose stamp holds the
# build step that made it is not built again, so a second run costs nothing
# and a changed step builds its library anew.
#
# usage: scripts/windows-deps.sh BUILD_DIR   (e.g. build-win)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(mkdir -p "$1" && cd "$1" && pwd)
DEPS=$BUILD/deps
PREFIX=$DEPS/prefix
SRC=$DEPS/src
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
CC=x86_64-w64-mingw32-gcc-posix
AR=x86_64-w64-mingw32-ar
JOBS=$(nproc)
PACKAGES=(bzip2 pugixml nghttp2 curl libsodium libzstd googletest)

stamp() { echo "$DEPS/.built-$1"; }
built() { [[ -f $(stamp "$1") && $(cat "$(stamp "$1")") == "$(declare -f "build_$1")" ]]; }

all_built() {
  for p in "${PACKAGES[@]}"; do built "$p" || return 1; done
}

mkdir -p "$PREFIX/include" "$PREFIX/lib" "$SRC"

# The same mirrors and suites as the system's binary sources, as deb-src.
private_apt() {
  local apt=$DEPS/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$apt/prefs"
  : >"$apt/sources.list"
  local uris="" suites=""
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    # deb822: one stanza per blank-line separated block
    awk 'BEGIN{RS=""; FS="\n"} /Types:[^\n]*deb/ && !/-security/ {
           u=""; s=""; c="";
           for (i=1;i<=NF;i++) {
             if ($i ~ /^URIs:/) { sub(/^URIs:[ ]*/, "", $i); u=$i }
             if ($i ~ /^Suites:/) { sub(/^Suites:[ ]*/, "", $i); s=$i }
             if ($i ~ /^Components:/) { sub(/^Components:[ ]*/, "", $i); c=$i }
           }
           if (u != "" && s != "") print u "|" s "|" c }' /etc/apt/sources.list.d/*.sources |
      while IFS='|' read -r uris suites comps; do
        for u in $uris; do for s in $suites; do echo "deb-src $u $s ${comps:-main}"; done; done
      done >>"$apt/sources.list"
  fi
  if [[ -f /etc/apt/sources.list ]]; then
    grep -E '^deb ' /etc/apt/sources.list | grep -v -- '-security' | sed 's/^deb /deb-src /' >>"$apt/sources.list" || true
  fi
  [[ -s $apt/sources.list ]] || { echo "windows-deps: no Debian mirror found in the apt configuration" >&2; exit 1; }
  APT_OPTS=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/parts"
    -o Dir::Etc::PreferencesParts="$apt/prefs" -o Dir::State::Lists="$apt/lists"
    -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root -qq)
  apt-get "${APT_OPTS[@]}" update
}

# Unpacks the Debian source package into $SRC and prints its folder.
fetch_source() {
  local pkg=$1
  local dir
  dir=$(find "$SRC" -maxdepth 1 -type d -name "$pkg-*" | head -1)
  if [[ -z $dir ]]; then
    (cd "$SRC" && apt-get "${APT_OPTS[@]}" source "$pkg" >/dev/null 2>"$SRC/$pkg.log") ||
      { cat "$SRC/$pkg.log" >&2; exit 1; }
    dir=$(find "$SRC" -maxdepth 1 -type d -name "$pkg-*" | head -1)
  fi
  echo "$dir"
}

cmake_dep() {  # source folder, build name, cmake args...
  local src=$1 name=$2; shift 2
  cmake -S "$src" -B "$DEPS/build-$name" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF "$@" >"$DEPS/build-$name.log" 2>&1
  cmake --build "$DEPS/build-$name" -j"$JOBS" >>"$DEPS/build-$name.log" 2>&1 ||
    { tail -30 "$DEPS/build-$name.log" >&2; exit 1; }
  cmake --install "$DEPS/build-$name" >>"$DEPS/build-$name.log" 2>&1
}

build_bzip2() {
  local src obj=$DEPS/build-bzip2
  src=$(fetch_source bzip2)
  mkdir -p "$obj"
  local objs=()
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    $CC -O2 -D_FILE_OFFSET_BITS=64 -c "$src/$f.c" -o "$obj/$f.o"
    objs+=("$obj/$f.o")
  done
  rm -f "$PREFIX/lib/libbz2.a"
  $AR rcs "$PREFIX/lib/libbz2.a" "${objs[@]}"
  cp "$src/bzlib.h" "$PREFIX/include/"
  # The bzip2 program: tests under wine compare with streams it makes.
  mkdir -p "$PREFIX/bin"
  $CC -O2 -D_FILE_OFFSET_BITS=64 -static "$src/bzip2.c" "$PREFIX/lib/libbz2.a" -o "$PREFIX/bin/bzip2.exe"
}

# Only Ed25519 (keys from a seed, signing, verifying) with SHA-512 and the
# system random source: Debian's source has no generated configure script,
# and the rest of the library is not needed. glue.c gives the two calls the
# left-out files would (the random dispatcher and the misuse handler).
build_libsodium() {
  local src obj=$DEPS/build-libsodium
  src=$(fetch_source libsodium)/src/libsodium
  mkdir -p "$obj/sodium" "$PREFIX/include"
  local version
  version=$(sed -n 's/^AC_INIT(\[libsodium\],\[\([0-9.]*\)\].*/\1/p' "$src/../../configure.ac")
  sed -e "s/@VERSION@/$version/" -e 's/@SODIUM_LIBRARY_VERSION_MAJOR@/10/' \
    -e 's/@SODIUM_LIBRARY_VERSION_MINOR@/3/' -e 's/@SODIUM_LIBRARY_MINIMAL_DEF@//' \
    "$src/include/sodium/version.h.in" >"$obj/sodium/version.h"
  cat >"$obj/glue.c" <<'GLUE'
#include <stdlib.h>
#include "sodium/core.h"
#include "sodium/randombytes.h"
#include "sodium/randombytes_sysrandom.h"
void randombytes_buf(void *const buf, const size_t size) { randombytes_sysrandom_implementation.buf(buf, size); }
void sodium_misuse(void) { abort(); }
GLUE
  local flags=(-O2 -DCONFIGURED=1 -DSODIUM_STATIC -DHAVE_TI_MODE -DNATIVE_LITTLE_ENDIAN
    -I"$obj" -I"$obj/sodium" -I"$src/include" -I"$src/include/sodium")
  local objs=() f
  for f in crypto_sign/ed25519/ref10/keypair crypto_sign/ed25519/ref10/open crypto_sign/ed25519/ref10/sign \
    crypto_core/ed25519/ref10/ed25519_ref10 crypto_hash/sha512/cp/hash_sha512_cp crypto_verify/sodium/verify \
    sodium/utils sodium/runtime randombytes/sysrandom/randombytes_sysrandom; do
    $CC "${flags[@]}" -c "$src/$f.c" -o "$obj/${f##*/}.o" &
    objs+=("$obj/${f##*/}.o")
    (($(jobs -rp | wc -l) >= JOBS)) && wait -n
  done
  $CC "${flags[@]}" -c "$obj/glue.c" -o "$obj/glue.o"
  wait
  objs+=("$obj/glue.o")
  rm -f "$PREFIX/lib/libsodium.a"
  $AR rcs "$PREFIX/lib/libsodium.a" "${objs[@]}"
  rm -rf "$PREFIX/include/sodium"
  cp -r "$src/include/sodium.h" "$src/include/sodium" "$PREFIX/include/"
  rm -rf "$PREFIX/include/sodium/private" "$PREFIX/include/sodium/version.h.in"
  cp "$obj/sodium/version.h" "$PREFIX/include/sodium/"
}

build_pugixml() {
  cmake_dep "$(fetch_source pugixml)" pugixml -DPUGIXML_BUILD_TESTS=OFF
}

# HTTP/2 for libcurl: the library alone, static. Its clock is
# GetTickCount64: with mingw's clock_gettime found as well, this version
# compiles a call to a fallback it left out.
build_nghttp2() {
  cmake_dep "$(fetch_source nghttp2)" nghttp2 -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
    -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF -DHAVE_CLOCK_GETTIME=OFF
}

build_curl() {
  # HTTP and HTTPS through Schannel, HTTP/2 where ALPN agrees on it; nothing
  # else is compiled in. nghttp2's header declares DLL imports unless told
  # that the library is static.
  cmake_dep "$(fetch_source curl)" curl -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$PREFIX/include" -DNGHTTP2_LIBRARY="$PREFIX/lib/libnghttp2.a" \
    -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB \
    -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_KERBEROS_AUTH=ON -DCURL_DISABLE_NEGOTIATE_AUTH=ON \
    -DCURL_LTO=OFF -DENABLE_MANUAL=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none
}

# The static library alone: no programs, no formats older than zstd 1.0.
build_libzstd() {
  cmake_dep "$(fetch_source libzstd)/build/cmake" libzstd -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF -DZSTD_LEGACY_SUPPORT=OFF
}

build_googletest() {
  cmake_dep "$(fetch_source googletest)" googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
}

all_built && exit 0
private_apt
for p in "${PACKAGES[@]}"; do
  built "$p" && continue
  echo "-- cross-building $p"
  "build_$p"
  declare -f "build_$p" >"$(stamp "$p")"
done
