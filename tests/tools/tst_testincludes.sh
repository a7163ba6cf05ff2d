#!/usr/bin/env bash
# No source of the tests or their helpers includes a whole Qt module (<QtTest>, <QtCore>,
# <QtWidgets> ...): such a header brings every class of its module, and of QtCore, into
# the unit, a fifth or more of a test unit's compile time. Include the class headers.
# Usage: tst_testincludes.sh SOURCE_FOLDER
set -u
cd "$1" || exit 1
found=$(grep -rnE --include='*.cpp' --include='*.h' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(Qt[A-Za-z]+/)?Qt(Core|Gui|Widgets|Test|Network|Concurrent|PrintSupport|Svg|Xml|Sql|OpenGL)>' \
    tests tools)
if [[ -n $found ]]; then
    echo "sources that include a whole Qt module:"
    echo "$found"
    exit 1
fi
echo "no test source includes a whole Qt module"
