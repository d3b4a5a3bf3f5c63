#!/bin/sh
# The digests the keyhash program prints for a few files under a few keys,
# against answers recorded from libcrypto: an empty file, "abc", a million
# "a" and every byte value over more than one 256 KiB read.  Needs no test
# library, so it also serves builds run under an emulator.
#   keyhash_cli_digests.sh COMMAND...
# COMMAND is the keyhash program, after the emulator that starts it if any.
set -eu

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

: > empty
printf abc > abc
head -c 1000000 /dev/zero | tr '\0' a > million-a
# The 256 byte values, then doubled ten times: 262144 bytes, one read; then
# 1000 bytes more.
printf "$(i=0; while [ $i -lt 256 ]; do printf '\\%03o' $i; i=$((i + 1)); done)" > all-bytes
i=0
while [ $i -lt 10 ]; do
  cat all-bytes all-bytes > twice
  mv twice all-bytes
  i=$((i + 1))
done
head -c 1000 all-bytes > tail
cat tail >> all-bytes

status=0
check() {
  key=$1
  want=$2
  shift 2
  got=$("$@" "$key" empty abc million-a all-bytes 2>&1) || true
  if [ "$got" != "$want" ]; then
    echo "keyhash under a key of ${#key} bytes printed:"
    echo "$got"
    echo "expected:"
    echo "$want"
    status=1
  fi
}

check key "5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0  empty
9c196e32dc0175f86f4b1cb89289d6619de6bee699e4c378e68309ed97a1a6ab  abc
6e7005164aec3b1035635787fbdd6b729031b2eb39915ec3bd249d52731cc7a5  million-a
6c7fe6d364a7edf5d408f66589b2b9db62d678c17ccdbd173fd9110e4b857d75  all-bytes" "$@"

check "" "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad  empty
fd7adb152c05ef80dccf50a1fa4c05d5a3ec6da95575fc312ae7c5d091836351  abc
cc9b6be49d1512557cef495770bb61e46fce6e83af89d385a038c8c050f4609d  million-a
48a08e11631cb726423ce3dbdcd43989231730c11173edca2b11fdf3ac9c2446  all-bytes" "$@"

# 100 bytes, longer than a block: the key is hashed first.
long_key=kkkkkkkkkk
long_key=$long_key$long_key$long_key$long_key$long_key$long_key$long_key$long_key$long_key$long_key
check "$long_key" \
  "d46761768ee3c864fc76c08b3d73c8092853ae3fefa01b990963dfa2d56e7334  empty
b58b2b694fdba0dd76da3ebe99174f728d327560f36ece224e90867972479922  abc
808424d8cab6df7fbf3d76977def6ceb60d52c8c4af3de1a46377f8e8d80d8ef  million-a
e32f67f681b512e71136b8086915c6c976d59f31db29f57bbf75ab712ebec642  all-bytes" "$@"

[ $status -eq 0 ] && echo "keyhash digests: ok"
exit $status
