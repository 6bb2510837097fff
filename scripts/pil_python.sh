#!/bin/sh
# Prints the first python3 on the PATH that has PIL (another python3 may come first, such as a
# version manager's), for the scripts and tests that make or read pictures with it.
IFS=:
for dir in $PATH; do
  if [ -x "$dir/python3" ] && "$dir/python3" -c 'import PIL' 2>/dev/null; then
    echo "$dir/python3"
    exit 0
  fi
done
echo "no python3 with PIL on the PATH: install the Debian package python3-pil (scripts/setup.sh)" >&2
exit 1
