#!/bin/bash
# Fails when application code above platform/ touches the disk through Qt or the C++ library rather than through the
# platform's file helpers, which tell GuiThreadDiskCheck about every read and change. Text work on paths (a file name,
# a parent folder, a cleaned path) touches no disk and stays allowed. Usage: raw_file_calls_test.sh <source root>
set -euo pipefail
root=${1:?usage: $0 <source root>}
cd "$root"

# Files that may touch the disk themselves, each with its reason.
exceptions=(
    # Reads the Linux guest tools compiled into the program (":/"), never a file on the disk.
    Services/LinuxGuestToolsTexts.cpp
    # model/ sits below platform/ and cannot call its helpers: the application's own folders, made as they are asked
    # for, and the look at a bundle's required items, which only the bundle loader asks for, on a worker.
    model/AppDirectories.cpp
    model/VMBundle.cpp
    # An export's look at its destination resolves links with QFileInfo, on a worker (refuseUnsafeDestination), never
    # on the GUI thread that the check watches.
    Services/VMExportService.cpp
)

files=$(find app views viewmodels runtime Services model -name '*.cpp' -o -name '*.h' | sort)
for exception in "${exceptions[@]}"; do
    [ -e "$exception" ] || { echo "raw_file_calls_test.sh names $exception, which no longer exists"; exit 1; }
done

# shellcheck disable=SC2086
perl -e '
my %excepted = map { $_ => 1 } split /\n/, shift;
# Members of a QFileInfo or QDir built as a temporary that only work on the text of the path.
my %textOnly = map { $_ => 1 } qw(fileName filePath path absolutePath absoluteFilePath suffix completeSuffix baseName
    completeBaseName isAbsolute isRelative relativeFilePath dirName);
my %staticTextOnly = map { $_ => 1 } qw(QFile::encodeName QFile::decodeName QDir::cleanPath QDir::toNativeSeparators
    QDir::fromNativeSeparators QDir::separator QDir::homePath QDir::tempPath QDir::isAbsolutePath QDir::isRelativePath);
my $balanced = qr/(\((?:[^()]++|(?-1))*\))/;
my $found = 0;
for my $file (@ARGV) {
    next if $excepted{$file};
    open my $in, "<", $file or die "$file: $!";
    my $inComment = 0;
    while (my $line = <$in>) {
        my $code = $line;
        if ($inComment) {
            next unless $code =~ s{^.*?\*/}{};
            $inComment = 0;
        }
        $code =~ s{/\*.*?\*/}{}g;
        $inComment = 1 if $code =~ s{/\*.*$}{};
        $code =~ s{//.*$}{};
        $code =~ s{"(?:[^"\\]|\\.)*"}{""}g;
        next if $code =~ /^\s*#\s*include/;
        my @why;
        push @why, $1 while $code =~ /\b(QDirIterator|QStorageInfo|QSaveFile|QLockFile|QTemporaryFile|QTemporaryDir|QFileSystemWatcher|QFileInfoList|std::filesystem|std::[io]?fstream|fopen)\b/g;
        my $rest = $code;
        while ($rest =~ /\b(QFileInfo|QDir|QFile)\b/g) {
            my $class = $1;
            my $after = substr($rest, pos($rest));
            if ($after =~ /^::(\w+)/) {
                push @why, "${class}::$1" unless $staticTextOnly{"${class}::$1"};
            } elsif ($class ne "QFile" && $after =~ /^\s*$balanced\s*\.\s*(\w+)\s*\(/) {
                push @why, "$class(...).$2" unless $textOnly{$2};
            } else {
                push @why, "a $class object";
            }
        }
        next unless @why;
        $found = 1;
        my %seen;
        printf "%s:%d: %s: %s", $file, $., join(", ", grep { !$seen{$_}++ } @why), $line;
    }
}
if ($found) {
    print "\nUse the file helpers of platform/ (FileOperations, FileMeasurements, ItemAttributes, ...) for these: they tell\n",
          "GuiThreadDiskCheck about every read, so a read on the GUI thread fails the tests. Run blocking ones on a worker.\n";
    exit 1;
}
' "$(printf '%s\n' "${exceptions[@]}")" $files
