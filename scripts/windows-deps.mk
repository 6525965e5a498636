# Build rules of scripts/windows-deps.sh (read it first): the static libraries of the Windows
# cross build, from Debian's unpacked source packages, into one prefix. Run by the script as
#   make -f windows-deps.mk -j N PREFIX=... WORK=... DL=... ROOT=...
# with the .dsc file of each source package in dsc.mk (DSC_<name> := file.dsc).
# One target per library: zlib is Debian's mingw-w64 build; bzip2, zstd, brotli, xxHash, ICU,
# libsodium and GoogleTest are compiled from their source lists by rules of their own (no configure
# step at all); liblzma, libarchive, libcurl and oneTBB go through their own CMake with the answers
# for this fixed tool chain given up front. Every sub-make shares this make's job slots.

include $(WORK)/dsc.mk

HOST := x86_64-w64-mingw32
CC := $(CCACHE) $(HOST)-gcc-posix
CXX := $(CCACHE) $(HOST)-g++-posix
AR := $(HOST)-gcc-ar
SYSROOT := /usr/$(HOST)
OPT := -O2
SRC := $(WORK)/src
OBJ := $(WORK)/obj
STAMP := $(WORK)/stamps
CMAKE_COMMON := -G "Unix Makefiles" -Wno-dev --log-level=WARNING \
  -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="$(OPT) -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="$(OPT) -DNDEBUG" \
  -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DBUILD_SHARED_LIBS=OFF \
  $(if $(CCACHE),-DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))
say = @echo "windows-deps: $(1)" >&2

# Configure answers: each CMake-built library's probe results for this tool chain are kept in
# scripts/windows-deps/<name>.cmake and given to its configure up front (-C), so it skips the
# probes (hundreds for curl and libarchive, minutes on a busy machine, and libarchive's one probe
# that runs a program needs Wine). With RECORD=1 the probes run (Wine as the emulator) and their
# results are written back to those files: do that when a library or the tool chain changes.
ANSWERS := $(ROOT)/scripts/windows-deps
# $(call configure,<name>,<source folder>,<cmake arguments>)
define configure
	@mkdir -p $(WORK)/build/$(1)
	@$(if $(RECORD),:,sed 's|@PREFIX@|$(PREFIX)|g' $(ANSWERS)/$(1).cmake >$(WORK)/build/$(1)-answers.cmake)
	@cmake -S $(2) -B $(WORK)/build/$(1) $(if $(RECORD),,-C $(WORK)/build/$(1)-answers.cmake) $(CMAKE_COMMON) \
	  -DCMAKE_CROSSCOMPILING_EMULATOR="$(ROOT)/scripts/wine-run.sh;$(WORK)/wineprefix" $(3) >$(WORK)/build/$(1).log 2>&1 \
	  || { cat $(WORK)/build/$(1).log; exit 1; }
	@$(if $(RECORD),awk -v prefix='$(PREFIX)' -f $(ANSWERS)/record.awk $(WORK)/build/$(1)/CMakeCache.txt >$(ANSWERS)/$(1).cmake)
endef

LIBS := zlib bzip2 xz zstd brotli xxhash libarchive curl libsodium tbb icu googletest headers
all: $(LIBS:%=$(STAMP)/%)

# Unpacks a source package and applies Debian's patches: $(SRC)/<name>.
$(SRC)/%/.unpacked:
	@mkdir -p $(SRC)
	@rm -rf $(SRC)/$*
	@dpkg-source --no-check -q -x $(DL)/$(DSC_$*) $(SRC)/$* >/dev/null
	@touch $@

# Compiles every source named in $(2) (paths below $(SRC)) into lib$(1).a, with flags $(3).
# $(4) is the compiler: CC or CXX.
define static_lib
$(PREFIX)/lib/lib$(1).a: $(patsubst $(SRC)/%,$(OBJ)/$(1)/%.o,$(2))
	@mkdir -p $$(@D)
	@rm -f $$@
	@$(AR) rcs $$@ $$^
$(OBJ)/$(1)/%.o: $(SRC)/% | $(STAMP)/dirs
	@mkdir -p $$(@D)
	@$$($(4)) $(OPT) $(3) -c $$< -o $$@
endef

$(STAMP)/dirs:
	@mkdir -p $(STAMP) $(PREFIX)/lib $(PREFIX)/include
	@touch $@

# zlib: Debian's own mingw-w64 build (libz-mingw-w64-dev), copied so the prefix holds all.
$(STAMP)/zlib: | $(STAMP)/dirs
	@cp $(SYSROOT)/lib/libz.a $(PREFIX)/lib/
	@cp $(SYSROOT)/include/zlib.h $(SYSROOT)/include/zconf.h $(PREFIX)/include/
	@touch $@

# bzip2: the library's seven sources (Debian's header declares the functions themselves on
# Windows, not pointers to load them from a DLL).
BZIP2_SRCS := $(addprefix $(SRC)/bzip2/,blocksort.c huffman.c crctable.c randtable.c compress.c decompress.c bzlib.c)
$(BZIP2_SRCS): $(SRC)/bzip2/.unpacked
$(eval $(call static_lib,bz2,$(BZIP2_SRCS),,CC))
$(STAMP)/bzip2: $(PREFIX)/lib/libbz2.a
	@cp $(SRC)/bzip2/bzlib.h $(PREFIX)/include/
	@touch $@

# zstd: the compressor and the decompressor (no dictionary builder, legacy formats or threads;
# the x86-64 assembly is for ELF targets only).
ZSTD_SRCS = $(wildcard $(addprefix $(SRC)/libzstd/lib/,common/*.c compress/*.c decompress/*.c))
$(STAMP)/zstd: $(SRC)/libzstd/.unpacked | $(STAMP)/dirs
	@$(MAKE) -f $(firstword $(MAKEFILE_LIST)) --no-print-directory $(PREFIX)/lib/libzstd.a
	@cp $(addprefix $(SRC)/libzstd/lib/,zstd.h zstd_errors.h zdict.h) $(PREFIX)/include/
	@touch $@
$(eval $(call static_lib,zstd,$(ZSTD_SRCS),-DZSTD_DISABLE_ASM -DXXH_NAMESPACE=ZSTD_,CC))

# brotli: common, decoder and encoder libraries.
BROTLI_SRCS = $(wildcard $(SRC)/brotli/c/$(1)/*.c)
$(STAMP)/brotli: $(SRC)/brotli/.unpacked | $(STAMP)/dirs
	@$(MAKE) -f $(firstword $(MAKEFILE_LIST)) --no-print-directory $(addprefix $(PREFIX)/lib/libbrotli,common.a dec.a enc.a)
	@mkdir -p $(PREFIX)/include/brotli
	@cp $(SRC)/brotli/c/include/brotli/*.h $(PREFIX)/include/brotli/
	@touch $@
$(eval $(call static_lib,brotlicommon,$(call BROTLI_SRCS,common),-I$(SRC)/brotli/c/include,CC))
$(eval $(call static_lib,brotlidec,$(call BROTLI_SRCS,dec),-I$(SRC)/brotli/c/include,CC))
$(eval $(call static_lib,brotlienc,$(call BROTLI_SRCS,enc),-I$(SRC)/brotli/c/include,CC))

# xxHash: one source.
$(SRC)/xxhash/xxhash.c: $(SRC)/xxhash/.unpacked
$(eval $(call static_lib,xxhash,$(SRC)/xxhash/xxhash.c,,CC))
$(STAMP)/xxhash: $(PREFIX)/lib/libxxhash.a
	@cp $(SRC)/xxhash/xxhash.h $(SRC)/xxhash/xxh3.h $(PREFIX)/include/
	@touch $@

# ICU: the common library ("uc") with the stub data library: the character properties, case
# mappings and conversions the program calls have their data compiled into "uc".
ICU_SRCS = $(wildcard $(SRC)/icu/source/common/*.cpp)
ICU_FLAGS := -DU_COMMON_IMPLEMENTATION -DU_STATIC_IMPLEMENTATION -DU_ATTRIBUTE_DEPRECATED= \
  -DWINVER=0x0601 -D_WIN32_WINNT=0x0601 -I$(SRC)/icu/source/common
$(STAMP)/icu: $(SRC)/icu/.unpacked | $(STAMP)/dirs
	@$(MAKE) -f $(firstword $(MAKEFILE_LIST)) --no-print-directory $(PREFIX)/lib/libicuuc.a $(PREFIX)/lib/libicudata.a
	@cp -r $(SRC)/icu/source/common/unicode $(PREFIX)/include/
	@touch $@
$(eval $(call static_lib,icuuc,$(ICU_SRCS),$(ICU_FLAGS),CXX))
$(eval $(call static_lib,icudata,$(SRC)/icu/source/stubdata/stubdata.cpp,$(ICU_FLAGS) -DSTUBDATA_BUILD,CXX))

# GoogleTest and GoogleMock, each from its one "all" source.
GTEST := $(SRC)/googletest/googletest
GMOCK := $(SRC)/googletest/googlemock
$(GTEST)/src/gtest-all.cc $(GMOCK)/src/gmock-all.cc: $(SRC)/googletest/.unpacked
$(eval $(call static_lib,gtest,$(GTEST)/src/gtest-all.cc,-I$(GTEST) -I$(GTEST)/include,CXX))
$(eval $(call static_lib,gmock,$(GMOCK)/src/gmock-all.cc,-I$(GMOCK) -I$(GMOCK)/include -I$(GTEST)/include,CXX))
$(STAMP)/googletest: $(PREFIX)/lib/libgtest.a $(PREFIX)/lib/libgmock.a
	@cp -r $(GTEST)/include/gtest $(GMOCK)/include/gmock $(PREFIX)/include/
	@touch $@

# Header-only libraries: cpp-httplib's single header from its source package; nlohmann-json and
# toml++ are the headers of the Debian packages the Linux build uses (setup.sh installs them).
$(STAMP)/headers: $(SRC)/cpp-httplib/.unpacked | $(STAMP)/dirs
	@cp $(SRC)/cpp-httplib/httplib.h $(PREFIX)/include/
	@cp -r /usr/include/nlohmann /usr/include/toml++ $(PREFIX)/include/
	@touch $@

# liblzma through xz's CMake (the library target only).
$(STAMP)/xz: $(SRC)/xz-utils/.unpacked | $(STAMP)/dirs
	$(call say,liblzma)
	$(call configure,xz,$(SRC)/xz-utils,)
	@+$(MAKE) -s -C $(WORK)/build/xz liblzma >/dev/null
	@cp $(WORK)/build/xz/liblzma.a $(PREFIX)/lib/
	@cp -r $(SRC)/xz-utils/src/liblzma/api/lzma.h $(SRC)/xz-utils/src/liblzma/api/lzma $(PREFIX)/include/
	@touch $@

# libarchive: the library only, reading with zlib, bzip2, liblzma and zstd; no crypto library
# (Windows' own CNG serves zip encryption), no iconv, XML, ACL or extended attributes.
$(STAMP)/libarchive: $(SRC)/libarchive/.unpacked $(STAMP)/zlib $(STAMP)/bzip2 $(STAMP)/xz $(STAMP)/zstd
	$(call say,libarchive)
	$(call configure,libarchive,$(SRC)/libarchive,-DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_INSTALL=OFF \
	  -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF \
	  -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
	  -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF \
	  -DENABLE_ICONV=OFF -DPOSIX_REGEX_LIB=NONE -DENABLE_CNG=ON -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_ZSTD=ON \
	  -DZLIB_LIBRARY=$(PREFIX)/lib/libz.a -DZLIB_INCLUDE_DIR=$(PREFIX)/include \
	  -DBZIP2_LIBRARIES=$(PREFIX)/lib/libbz2.a -DBZIP2_INCLUDE_DIR=$(PREFIX)/include \
	  -DLIBLZMA_LIBRARY=$(PREFIX)/lib/liblzma.a -DLIBLZMA_INCLUDE_DIR=$(PREFIX)/include \
	  -DZSTD_LIBRARY=$(PREFIX)/lib/libzstd.a -DZSTD_INCLUDE_DIR=$(PREFIX)/include)
	@+$(MAKE) -s -C $(WORK)/build/libarchive archive_static >/dev/null
	@cp $(WORK)/build/libarchive/libarchive/libarchive_static.a $(PREFIX)/lib/libarchive.a
	@cp $(SRC)/libarchive/libarchive/archive.h $(SRC)/libarchive/libarchive/archive_entry.h $(PREFIX)/include/
	@touch $@

# libcurl: HTTP and HTTPS only, TLS through Schannel, gzip/deflate and brotli bodies. No CA
# bundle path (its configure would take the build machine's): Schannel uses Windows' own store.
$(STAMP)/curl: $(SRC)/curl/.unpacked $(STAMP)/zlib $(STAMP)/brotli
	$(call say,curl)
	$(call configure,curl,$(SRC)/curl,-DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DBUILD_LIBCURL_DOCS=OFF -DENABLE_CURL_MANUAL=OFF \
	  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
	  -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_GSSAPI=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
	  -DCURL_ZLIB=ON -DCURL_BROTLI=ON -DCURL_ZSTD=OFF -DCURL_USE_LIBPSL=OFF \
	  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
	  -DZLIB_LIBRARY=$(PREFIX)/lib/libz.a -DZLIB_INCLUDE_DIR=$(PREFIX)/include \
	  -DBROTLI_INCLUDE_DIR=$(PREFIX)/include -DBROTLICOMMON_LIBRARY=$(PREFIX)/lib/libbrotlicommon.a \
	  -DBROTLIDEC_LIBRARY=$(PREFIX)/lib/libbrotlidec.a)
	@+$(MAKE) -s -C $(WORK)/build/curl/lib libcurl >/dev/null
	@cp $(WORK)/build/curl/lib/libcurl.a $(PREFIX)/lib/
	@cp -r $(SRC)/curl/include/curl $(PREFIX)/include/
	@touch $@

# oneTBB: the tbb library only (no allocator library, tests or examples).
$(STAMP)/tbb: $(SRC)/onetbb/.unpacked | $(STAMP)/dirs
	$(call say,oneTBB)
	$(call configure,tbb,$(SRC)/onetbb,-DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF -DTBB_ENABLE_IPO=OFF)
	@+$(MAKE) -s -C $(WORK)/build/tbb tbb >/dev/null
	@cp $$(find $(WORK)/build/tbb -name 'libtbb*.a') $(PREFIX)/lib/
	@cp -r $(SRC)/onetbb/include/oneapi $(SRC)/onetbb/include/tbb $(PREFIX)/include/
	@touch $@

# libsodium: every source, with the answers its configure gives for this tool chain (its source
# package has no generated configure; autoreconf and the probes took minutes). Each SIMD source
# selects its instruction set itself (#pragma GCC target); the x86-64 assembly, written for the
# System V calling convention, is left out as configure leaves it out on Windows.
SODIUM := $(SRC)/libsodium/src/libsodium
SODIUM_SRCS = $(shell find $(SODIUM) -name '*.c' 2>/dev/null)
SODIUM_FLAGS := -DCONFIGURED=1 -DSODIUM_STATIC=1 -DHAVE_MMINTRIN_H=1 -DHAVE_EMMINTRIN_H=1 \
  -DHAVE_PMMINTRIN_H=1 -DHAVE_TMMINTRIN_H=1 -DHAVE_SMMINTRIN_H=1 -DHAVE_AVXINTRIN_H=1 \
  -DHAVE_AVX2INTRIN_H=1 -DHAVE_AVX512FINTRIN_H=1 -DHAVE_WMMINTRIN_H=1 -DHAVE_RDRAND=1 \
  -DHAVE_INTRIN_H=1 -DNATIVE_LITTLE_ENDIAN=1 -DHAVE_INLINE_ASM=1 -DHAVE_TI_MODE=1 -DHAVE_CPUID=1 \
  -DCPU_UNALIGNED_ACCESS=1 -DHAVE_ATOMIC_OPS=1 -DHAVE_ALLOCA=1 -DHAVE_C_VARARRAYS=1 \
  -DHAVE_STDINT_H=1 -DHAVE_INTTYPES_H=1 -DHAVE_UNISTD_H=1 -DHAVE_WCHAR_H=1 -DHAVE_GETPID=1 \
  -DHAVE_NANOSLEEP=1 -DHAVE_PTHREAD=1 -DTLS=_Thread_local \
  -fno-strict-aliasing -fno-strict-overflow -I$(SODIUM)/include/sodium -I$(OBJ)/sodium-include/sodium
$(STAMP)/libsodium: $(SRC)/libsodium/.unpacked | $(STAMP)/dirs
	@mkdir -p $(OBJ)/sodium-include/sodium
	@ac=$(SRC)/libsodium/configure.ac; \
	  sed -e "s/@VERSION@/$$(sed -n 's/^AC_INIT(\[libsodium\],\[\([^]]*\)\].*/\1/p' $$ac)/" \
	  -e "s/@SODIUM_LIBRARY_VERSION_MAJOR@/$$(sed -n 's/^SODIUM_LIBRARY_VERSION_MAJOR=//p' $$ac)/" \
	  -e "s/@SODIUM_LIBRARY_VERSION_MINOR@/$$(sed -n 's/^SODIUM_LIBRARY_VERSION_MINOR=//p' $$ac)/" \
	  -e 's/@SODIUM_LIBRARY_MINIMAL_DEF@//' \
	  $(SODIUM)/include/sodium/version.h.in >$(OBJ)/sodium-include/sodium/version.h
	@$(MAKE) -f $(firstword $(MAKEFILE_LIST)) --no-print-directory $(PREFIX)/lib/libsodium.a
	@cp -r $(SODIUM)/include/sodium.h $(SODIUM)/include/sodium $(PREFIX)/include/
	@cp $(OBJ)/sodium-include/sodium/version.h $(PREFIX)/include/sodium/
	@rm -f $(PREFIX)/include/sodium/version.h.in
	@touch $@
$(eval $(call static_lib,sodium,$(SODIUM_SRCS),$(SODIUM_FLAGS),CC))

.PHONY: all
