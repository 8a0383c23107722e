#!/usr/bin/env bash
# Brings names into the project's one dialect (CONTRIBUTING.md, "Names"):
# moves the files below with git mv and replaces each old name by its new one
# as a whole word in every tracked text file. Idempotent: once a name is
# gone, its line does nothing, so the script can run again after a merge
# that brought old names back. Review the result with `git diff` and build.
#
#   scripts/rename-dialect.sh          # from anywhere inside the checkout
#
# Each mapping names exactly one identifier that nothing else in the tree
# uses, so a whole-word replacement cannot hit an unrelated word.
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"
self=scripts/rename-dialect.sh

# Files: old path, new path. A move runs only while the old file exists and
# the new one does not.
moves=(
  "lzh/lzh_expand.hpp lzh/codec/ChunkedExpand.hpp"
  "lzh/lzh_expand.cpp lzh/codec/ChunkedExpand.cpp"
  "sepack/Platform.hpp sepack/OS.hpp"
  "sepack/Platform_posix.cpp sepack/OS_posix.cpp"
  "sepack/Platform_win32.cpp sepack/OS_win32.cpp"
  "sepack/FileSystem.hpp sepack/OS.hpp"
  "sepack/FileSystem_posix.cpp sepack/OS_posix.cpp"
  "sepack/FileSystem_win32.cpp sepack/OS_win32.cpp"
  "sepack/BlockCheck.hpp sepack/ExpandChecked.hpp"
  "sepack/BlockCheck.cpp sepack/ExpandChecked.cpp"
  "tests/sepack/BlockCheckTest.cpp tests/sepack/ExpandCheckedTest.cpp"
  "sepack/PackBlock.hpp sepack/CompressBlock.hpp"
  "sepack/PackBlock.cpp sepack/CompressBlock.cpp"
  "tests/sepack/PackBlockTest.cpp tests/sepack/CompressBlockTest.cpp"
  "sepack/EntryName.hpp sepack/EntryNameRules.hpp"
  "sepack/EntryName.cpp sepack/EntryNameRules.cpp"
  "tests/sepack/EntryNameTest.cpp tests/sepack/EntryNameRulesTest.cpp"
  "platform/platform_posix.cpp platform/PosixPlatform.cpp"
  "platform/platform_win32.cpp platform/Win32Platform.cpp"
)
for pair in "${moves[@]}"; do
  read -r old new <<<"$pair"
  if [[ -e $old && ! -e $new ]]; then
    git mv "$old" "$new"
  fi
done

# Replaces the text old by new where old stands as a whole word, in the
# tracked text files below the given folders (all of them when none is given).
replace() {
  local old=$1 new=$2
  shift 2
  local files pattern
  files=$(git grep -lIwF -e "$old" -- "${@:-.}" ":!$self" || true)
  [[ -z $files ]] && return 0
  pattern=$(printf '%s' "$old" | sed 's/[][\\.*^$/]/\\&/g')
  new=$(printf '%s' "$new" | sed 's/[\\/&]/\\&/g')
  # shellcheck disable=SC2086 # one path a line, none with blanks
  printf '%s\n' $files | xargs sed -i "s/\\b${pattern}\\b/${new}/g"
}

# References to the moved files.
replace lzh/lzh_expand.hpp lzh/codec/ChunkedExpand.hpp
replace lzh_expand.cpp ChunkedExpand.cpp lzh
replace lzh_expand.hpp ChunkedExpand.hpp lzh
replace sepack/Platform.hpp sepack/OS.hpp
replace Platform_posix.cpp OS_posix.cpp sepack
replace Platform_win32.cpp OS_win32.cpp sepack
replace sepack/FileSystem.hpp sepack/OS.hpp
replace FileSystem_posix.cpp OS_posix.cpp sepack
replace FileSystem_win32.cpp OS_win32.cpp sepack
# sepack's files named apart from the coder's and sefile's (lzh::BlockCheck,
# lzh::PackBlock, sefile/EntryName.hpp), and its OS layer apart from platform/.
replace sepack/BlockCheck.hpp sepack/ExpandChecked.hpp
replace BlockCheck.cpp ExpandChecked.cpp sepack
replace BlockCheckTest.cpp ExpandCheckedTest.cpp tests/sepack
replace sepack/PackBlock.hpp sepack/CompressBlock.hpp
replace PackBlock.cpp CompressBlock.cpp sepack
replace PackBlockTest.cpp CompressBlockTest.cpp tests/sepack
replace sepack/EntryName.hpp sepack/EntryNameRules.hpp sepack tests/sepack fuzz
replace EntryName.cpp EntryNameRules.cpp sepack
replace EntryNameTest.cpp EntryNameRulesTest.cpp tests/sepack
replace sepack::platform sepack::os
replace platform:: os:: sepack tests/sepack
replace platform_posix.cpp PosixPlatform.cpp
replace platform_win32.cpp Win32Platform.cpp
replace platform/platform_posix.cpp platform/PosixPlatform.cpp
replace platform/platform_win32.cpp platform/Win32Platform.cpp

# Types: PascalCase without a prefix letter. (TExtractor, TFileStream,
# TMemoryStream, TSECompress, TCustom_lzh, TBlockProc, TLZHProgress and
# ElzhException keep theirs: they are the names the launcher's and the
# coder's interfaces are known by.)
types=(
  # rtl
  TRaiseCleanupScope:RaiseCleanupScope
  # lzh
  TBlockCheck:BlockCheck
  TChunkTarget:ChunkTarget
  TMemoryManager:MemoryManager
  # sefile
  TCrc32:Crc32
  TPositionedReader:PositionedReader
  TSEChecksums:SEChecksumRecord
  TSEEntryWalk:SEEntryWalk
  TSEEntry:SEEntry
  TSETrailer:SETrailer
  TSEWriteError:SEWriteError
  TSEWriter:SEWriter
  TByteSink:ByteSink
  TVectorSink:VectorSink
  # launcher
  TText:HeapText
  # sepack
  TChecksums:PayloadChecksums
  TCodecOptions:CodecOptions
  TCreateOptions:CreateOptions
  TExtractOptions:ExtractOptions
  TListOptions:ListOptions
  TTestOptions:TestOptions
  TListFormat:ListFormat
  TKeepDamaged:KeepDamagedMode
  TOverwrite:OverwriteMode
  TRequireSetup:RequireSetupMode
  TEntryNameSet:EntryNameSet
  TEntryView:EntryView
  TFailure:Failure
  TFileBytes:FileBytes
  TFileKind:FileKind
  TFileMode:FileMode
  TFile:File
  TInput:InputFile
  TNoInitAllocator:NoInitAllocator
  TOutputFile:OutputFile
  TProgress:ProgressBar
  TReplace:Replace
  TSEInput:SEInput
  TSync:Sync
  TEntryFile:EntryFile
  TEntryBlockSink:EntryBlockSink
  TPool:PackPool
  TSlot:PackSlot
  TEntryWriter:EntryWriter
  TFileSource:FileSource
  # lzh, threaded and streamed packing
  TPackThreads:PackThreads
  TPackStats:PackStats
  TPackOutcome:PackOutcome
  TPackSink:PackSink
  TPackSource:PackSource
  TBlockForward:BlockForward
)
# Data members: camelCase with a trailing underscore (the launcher's own,
# beside the F-prefixed fields that TExtractor is defined with).
members=(
  FPlatform:platform_
  FSetupExitCode:setupExitCode_
  FFault:fault_
)
for mapping in "${types[@]}" "${members[@]}"; do
  replace "${mapping%%:*}" "${mapping#*:}"
done
