#!/usr/bin/env bash
# No test records with a QSignalSpy a signal that a worker thread sends while the spy can
# go: the status poll's (on every poll) and a modulator's generation thread (its status,
# announced after the status reads 1). The spy records on the sending thread and is torn
# down while that thread goes on, which reads and leaks freed memory now and then.
# TestSupport::SignalCounter and SignalRecorder (tools/testsupport/signalwait.h) belong
# to their connection and may go at any time.
# Every construction of a spy is read whole, however it is wrapped over lines: a spy
# variable, a temporary, one made with new or make_unique, and a spy member or wrapped
# spy (optional, unique_ptr) given its arguments elsewhere (an initializer list, emplace).
# The check first shows on fixtures that it finds each form and passes the rest.
# Usage: tst_testspies.sh SOURCE_FOLDER
set -u
source_dir=$1

# The signals, one a line: Class::signal, each part a Perl pattern. A spy on the
# SIGNAL() string names no class: it is refused for the signal's name alone.
signals=(
    'DeviceManager::deviceRealTimeStatusUpdated'
    'DeviceManager::currentDeviceRespondingChanged'
    '\w*Modulator::statusChanged'
)

# Prints file:line: and the arguments of each spy on one of the signals, in the files given.
read -r -d '' finder <<'PERL'
use strict;
use warnings;
my @signals = split /\n/, $ENV{SPY_SIGNALS};
my $parens = qr/(\((?:[^()]++|(?-1))*\)|\{(?:[^{}]++|(?-1))*\})/;
my @refused;
for my $signal (@signals) {
    my ($class, $name) = $signal =~ /^(.*)::(\w+)$/ or die "not Class::signal: $signal\n";
    push @refused, qr/&\s*(?:\w+\s*::\s*)*$class\s*::\s*$name\b/, qr/\bSIGNAL\s*\(\s*$name\s*\(/;
}
for my $file (@ARGV) {
    open(my $in, "<", $file) or die "$file: $!\n";
    my $text = do { local $/; <$in> };
    # Comments go, their line breaks stay; string literals stay as they are.
    $text =~ s{("(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')|//[^\n]*|/\*(.*?)\*/}
              {defined $1 ? $1 : defined $2 ? ($2 =~ tr/\n//dcr) : ""}gse;
    next unless $text =~ /\bQSignalSpy\b/;
    # Each spy's arguments by where they begin.
    my %made;
    # A spy made in place: a variable, a temporary, with new or make_unique.
    while ($text =~ /\bQSignalSpy\b\s*>?\s*(?:\w+\s*)?$parens/g) {
        $made{$-[1]} = $1;
    }
    # A spy, or a wrapper of one, declared without arguments and given them elsewhere.
    my %names;
    while ($text =~ /\bQSignalSpy\b\s*>?\s*\*?\s*(\w+(?:\s*,\s*\*?\s*\w+)*)\s*;/g) {
        $names{$_} = 1 for split /\s*,\s*\*?\s*/, $1;
    }
    for my $name (keys %names) {
        # At the start of a statement or in an initializer list, not another declaration.
    while ($text =~ /(?:^|[:,;{}()=])\s*\Q$name\E\s*(?:(?:\.|->)\s*(?:emplace|emplace_back|reset)\s*)?$parens/gm) {
            $made{$-[1]} = $1;
        }
    }
    for my $at (sort { $a <=> $b } keys %made) {
        my $arguments = $made{$at};
        next unless grep { $arguments =~ $_ } @refused;
        my $line = 1 + (substr($text, 0, $at) =~ tr/\n//);
        (my $shown = $arguments) =~ s/\s+/ /g;
        print "$file:$line: $shown\n";
    }
}
PERL
# The same for the sources below the folders given.
find_spies() {
    find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
        SPY_SIGNALS=$(printf '%s\n' "${signals[@]}") xargs -0 -r perl -e "$finder"
}

failed=0
fixtures=$(mktemp -d)
trap 'rm -rf "$fixtures"' EXIT
mkdir "$fixtures/refused" "$fixtures/taken"
cat >"$fixtures/refused/spies.cpp" <<'EOF'
void oneLine() { QSignalSpy polled(manager, &DeviceManager::deviceRealTimeStatusUpdated); }
void wrapped()
{
    QSignalSpy responding(
            Core::DeviceManager::instance(),
            &Core::DeviceManager::currentDeviceRespondingChanged);
}
void made() { auto spy = std::make_unique<QSignalSpy>(&m, &Corvane::OfdmModulator::statusChanged); }
void newed() { delete new QSignalSpy(&m, &DigitalModulator::statusChanged); }
void braces() { QSignalSpy status{&m, &VYRN::AmModulator::statusChanged}; }
void named() { QSignalSpy polled(manager, SIGNAL(deviceRealTimeStatusUpdated(Core::DeviceRealTimeStatus))); }
struct Member
{
    Member(Core::DeviceManager *manager) : other(manager, &Core::DeviceManager::deviceSwitchFinished),
        polled(manager, &Core::DeviceManager::deviceRealTimeStatusUpdated) {}
    QSignalSpy other, polled;
};
void later() { std::optional<QSignalSpy> spy; spy.emplace(&m, &MultitoneModulator::statusChanged); }
EOF
cat >"$fixtures/taken/others.cpp" <<'EOF'
void counted() { TestSupport::SignalCounter polled(manager, &DeviceManager::deviceRealTimeStatusUpdated); }
void other() { QSignalSpy switched(manager, &DeviceManager::deviceSwitchFinished); }
void business() { QSignalSpy status(&business, &Business::statusChanged); }
// QSignalSpy polled(manager, &DeviceManager::deviceRealTimeStatusUpdated);
/* QSignalSpy polled(manager,
       &DeviceManager::deviceRealTimeStatusUpdated); */
void text() { qInfo("QSignalSpy s(m, &DeviceManager::deviceSwitchFinished); // not a comment"); }
struct Declared
{
    Declared() { TestSupport::SignalCounter polled(manager, &DeviceManager::deviceRealTimeStatusUpdated); }
    QSignalSpy polled;
};
EOF
found=$(find_spies "$fixtures/refused") || exit 1
wanted=$(grep -c 'Updated\|Changed' "$fixtures/refused/spies.cpp")
if [[ $(grep -c . <<<"$found") != "$wanted" ]]; then
    echo "FAIL: the check finds $(grep -c . <<<"$found") of the $wanted spies of its fixture:"
    echo "$found"
    failed=1
fi
found=$(find_spies "$fixtures/taken") || exit 1
if [[ -n $found ]]; then
    echo "FAIL: the check refuses what it is not about:"
    echo "$found"
    failed=1
fi

cd "$source_dir" || exit 1
found=$(find_spies tests tools) || exit 1
if [[ -n $found ]]; then
    echo "spies on a signal a worker thread sends:"
    echo "$found"
    failed=1
fi
[[ $failed = 0 ]] && echo "no test spies on a signal a worker thread sends"
exit "$failed"
