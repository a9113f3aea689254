#!/usr/bin/perl
# SPDX-License-Identifier: Apache-2.0
# Writes the manual page veldrane(1) and the bash, zsh and fish completions from the built
# program's own help, so that neither can miss a command, an option or a named selection.
#
#   gendocs.pl PROGRAM EXTRA OUTDIR
#
# PROGRAM is the built veldrane, EXTRA the hand-written parts of the manual (sections in brackets,
# as "[EXAMPLES]", each followed by roff text), OUTDIR gets veldrane.1, veldrane.bash, _veldrane
# and veldrane.fish. The help is read from "--help", "--version", "help COMMAND" for every command
# that "--help" lists, and "help selections" when the program has it.
use strict;
use warnings;

die "usage: gendocs.pl PROGRAM EXTRA OUTDIR\n" unless @ARGV == 3;
my ($program, $extra_file, $outdir) = @ARGV;
$ENV{LC_ALL} = 'C.UTF-8';
delete $ENV{VELDRANE_PASSWORD};

sub run_program {
    my @args = @_;
    # The program's complaints (for "help selections" where it has none) are not part of the help.
    my $pid = open(my $fh, '-|') // die "cannot run $program: $!\n";
    if ($pid == 0) {
        open(STDERR, '>', '/dev/null');
        exec($program, @args) or exit(127);
    }
    local $/;
    my $text = <$fh>;
    close($fh);
    return ($? == 0 ? $text : undef);
}

# Blocks of a help text: paragraphs separated by blank lines.
sub blocks {
    my ($text) = @_;
    my @blocks = grep { /\S/ } split(/\n\s*\n/, $text);
    return map { [split(/\n/, $_)] } @blocks;
}

# Indented two-column entries ("  NAME  text", continuation lines indented deeper).
sub entries {
    my (@lines) = @_;
    my @entries;
    for my $line (@lines) {
        if ($line =~ /^  (\S.*?)(?:\s{2,}(\S.*))?$/) {
            push @entries, [$1, defined $2 ? $2 : ''];
        } elsif ($line =~ /^\s{3,}(\S.*)$/ && @entries) {
            $entries[-1][1] .= ($entries[-1][1] eq '' ? '' : ' ') . $1;
        }
    }
    return @entries;
}

sub parse_option {
    my ($flags, $text) = @_;
    my %option = (text => $text, names => [], value => '');
    $option{value} = $1 if $flags =~ /<([^>]+)>/;
    (my $bare = $flags) =~ s/<[^>]*>//g;
    push @{$option{names}}, $1 while $bare =~ /(--?[A-Za-z0-9][A-Za-z0-9-]*)/g;
    ($option{long}) = grep { /^--/ } @{$option{names}};
    ($option{short}) = grep { /^-[^-]/ } @{$option{names}};
    $option{key} = join(',', @{$option{names}});
    return \%option;
}

# --- the program's help -------------------------------------------------------------------------

my $general = run_program('--help');
die "$program --help failed\n" unless defined $general;
my $version_text = run_program('--version') // '';
my ($version) = $version_text =~ /^\S+\s+(\S+)/;
$version //= '';

my (@commands, @general_options, @exit_codes, @notes, $description);
for my $block (blocks($general)) {
    my @lines = @$block;
    if ($lines[0] =~ /^Usage:/) {
        $description = join(' ', @lines[1 .. $#lines]) if @lines > 1;
    } elsif ($lines[0] eq 'Commands:') {
        for my $entry (entries(@lines[1 .. $#lines])) {
            my ($call, $summary) = @$entry;
            my ($name, @arguments) = split(/\s+/, $call);
            # A second form of a command ("help selections" after "help COMMAND") stays with it.
            my ($known) = grep { $_->{name} eq $name } @commands;
            if ($known) {
                push @{$known->{forms}}, [$call, $summary];
                next;
            }
            push @commands, {name => $name, call => $call, summary => $summary, arguments => [@arguments],
                             forms => []};
        }
    } elsif ($lines[0] eq 'Options:') {
        push @general_options, parse_option(@$_) for entries(@lines[1 .. $#lines]);
    } elsif ($lines[0] =~ /^Exit codes:/) {
        @exit_codes = entries(@lines[1 .. $#lines]);
    } elsif (!defined $description && $lines[0] !~ /:$/) {
        $description = join(' ', @lines);
    } else {
        push @notes, join(' ', @lines);
    }
}
die "no commands in $program --help\n" unless @commands;

for my $command (@commands) {
    my $help = run_program('help', $command->{name});
    $command->{options} = [];
    $command->{text} = [];
    next unless defined $help;
    $command->{documented} = 1;
    my $section = 'description';
    for my $block (blocks($help)) {
        my @lines = @$block;
        if ($lines[0] =~ /^Usage:\s+(.*)$/) {
            $command->{usage} = $1;
            my $arguments = $1;
            $arguments =~ s/^\S+\s+\Q$command->{name}\E\s*//;
            $arguments =~ s/\[options\]\s*//;
            $command->{arguments} = [split(/\s+/, $arguments)];
            next;
        }
        if ($lines[0] eq 'Options:') {
            push @{$command->{options}}, parse_option(@$_) for entries(@lines[1 .. $#lines]);
            $section = 'after';
            next;
        }
        if ($lines[0] eq 'Arguments:') {
            $command->{argument_text} = [entries(@lines[1 .. $#lines])];
            next;
        }
        # The password and exit-code paragraphs repeat those of the general help.
        next if $lines[0] =~ /^(Password:|Exit codes:)/;
        push @{$command->{text}}, join(' ', @lines) if $section eq 'description';
        push @{$command->{after}}, [@lines] if $section eq 'after';
    }
}

my @selections;
my $selections_text = run_program('help', 'selections');
if (defined $selections_text) {
    for my $line (split(/\n/, $selections_text)) {
        if ($line =~ /^  ([a-z][a-z0-9-]*)\s{2,}(\S.*)$/) {
            push @selections, {name => $1, summary => $2, rules => []};
        } elsif ($line =~ /^\s{4,}(\S.*)$/ && @selections) {
            push @{$selections[-1]{rules}}, $1;
        }
    }
}

# Options that every documented command takes are described once, under OPTIONS.
my @documented = grep { $_->{documented} } @commands;
my %count;
for my $command (@documented) {
    $count{$_->{key}}++ for @{$command->{options}};
}
my (@common, %is_common);
if (@documented) {
    for my $option (@{$documented[0]{options}}) {
        next unless $count{$option->{key}} == @documented;
        push @common, $option;
        $is_common{$option->{key}} = 1;
    }
}

my %extra;
{
    open(my $fh, '<', $extra_file) or die "cannot read $extra_file: $!\n";
    my $name;
    while (my $line = <$fh>) {
        if ($line =~ /^\[([A-Z ]+)\]\s*$/) {
            $name = $1;
            $extra{$name} = '';
        } elsif (defined $name) {
            $extra{$name} .= $line;
        }
    }
}

# --- veldrane.1 ---------------------------------------------------------------------------------

sub roff {
    my ($text) = @_;
    $text =~ s/\\/\\e/g;
    $text =~ s/(^|[\s(\["'=])(-+)(?=[A-Za-z0-9])/$1 . ('\\-' x length($2))/ge;
    $text =~ s/^([.'])/\\&$1/mg;
    return $text;
}

sub option_title {
    my ($option) = @_;
    my $title = join(', ', map { '\\fB' . roff($_) . '\\fR' } @{$option->{names}});
    $title .= ' \\fI' . roff($option->{value}) . '\\fR' if $option->{value} ne '';
    return $title;
}

sub arguments_roff {
    my (@arguments) = @_;
    return join(' ', map {
        my $a = $_;
        $a =~ /^\[(.*)\]$/ ? '[\\fI' . roff($1) . '\\fR]' : '\\fI' . roff($a) . '\\fR'
    } @arguments);
}

my $man = '';
$man .= ".\\\" SPDX-License-Identifier: Apache-2.0\n";
$man .= ".\\\" Generated from the help of veldrane $version by tools/docs/gendocs.pl; do not edit.\n";
$man .= ".TH VELDRANE 1 \"\" \"veldrane $version\" \"User Commands\"\n";
$man .= ".SH NAME\nveldrane \\- open, unlock and copy local iOS device backups\n";
$man .= ".SH SYNOPSIS\n";
for my $command (@commands) {
    my @arguments = @{$command->{arguments}};
    $man .= ".B veldrane " . roff($command->{name}) . "\n";
    my $line = ($command->{documented} ? '[\\fIoptions\\fR] ' : '') . arguments_roff(@arguments);
    $man .= "$line\n" if $line ne '';
    $man .= ".br\n";
    for my $form (@{$command->{forms}}) {
        my ($form_name, @form_arguments) = split(/\s+/, $form->[0]);
        $man .= ".B veldrane " . roff($form_name) . (@form_arguments ? ' ' . roff(join(' ', @form_arguments)) : '') . "\n.br\n";
    }
}
$man .= ".B veldrane \\-\\-help\n.br\n.B veldrane \\-\\-version\n";
$man .= ".SH DESCRIPTION\n" . roff($description // '') . "\n";
$man .= ".PP\n$extra{DESCRIPTION}" if defined $extra{DESCRIPTION};
$man .= ".SH COMMANDS\n";
for my $command (@commands) {
    $man .= ".SS \"" . roff(join(' ', $command->{name}, @{$command->{arguments}})) . "\"\n";
    my @text = @{$command->{text}};
    @text = (ucfirst($command->{summary}) . '.') unless @text;
    $man .= join(".PP\n", map { roff($_) . "\n" } @text);
    my @own = grep { !$is_common{$_->{key}} } @{$command->{options}};
    for my $option (@own) {
        $man .= ".TP\n" . option_title($option) . "\n" . roff($option->{text}) . "\n";
    }
    for my $block (@{$command->{after} || []}) {
        $man .= ".PP\n" . roff(join(' ', @$block)) . "\n";
    }
    for my $form (@{$command->{forms}}) {
        $man .= ".PP\n\\fB" . roff($form->[0]) . "\\fR: " . roff($form->[1]) . ".\n";
    }
}
$man .= ".SH OPTIONS\n";
$man .= "Every command takes these options, before or after the command word:\n" if @common;
for my $option (@common) {
    $man .= ".TP\n" . option_title($option) . "\n" . roff($option->{text}) . "\n";
}
my %seen_general = map { $_->{key} => 1 } @common;
for my $option (@general_options) {
    next if $seen_general{$option->{key}};
    $man .= ".TP\n" . option_title($option) . "\n" . roff(ucfirst($option->{text})) . "\n";
}
if (@selections) {
    $man .= ".SH SELECTIONS\nNames for \\fB\\-\\-only\\fR \\fINAME\\fR (repeatable), each a set of domain and path patterns:\n";
    for my $selection (@selections) {
        $man .= ".TP\n.B " . roff($selection->{name}) . "\n" . roff($selection->{summary}) . "\n";
        $man .= join('', map { ".br\n\\fI" . roff($_) . "\\fR\n" } @{$selection->{rules}});
    }
}
my @environment;
for my $note (@notes) {
    (my $text = $note) =~ s/^[A-Z][a-z ]*:\s*//;
    push @environment, [$1, ucfirst($text)] while $note =~ /\b(VELDRANE_[A-Z0-9_]+)\b/g;
}
if (@environment || defined $extra{ENVIRONMENT}) {
    $man .= ".SH ENVIRONMENT\n";
    my %done;
    for my $item (@environment) {
        next if $done{$item->[0]}++;
        $man .= ".TP\n.B " . roff($item->[0]) . "\n" . roff($item->[1]) . "\n";
    }
    $man .= $extra{ENVIRONMENT} if defined $extra{ENVIRONMENT};
}
my @other_notes = grep { !/\bVELDRANE_[A-Z0-9_]+\b/ } @notes;
if (@other_notes) {
    $man .= ".SH NOTES\n" . join(".PP\n", map { roff($_) . "\n" } @other_notes);
}
if (@exit_codes) {
    $man .= ".SH \"EXIT STATUS\"\n";
    $man .= ".TP\n.B " . roff($_->[0]) . "\n" . roff(ucfirst($_->[1])) . "\n" for @exit_codes;
}
for my $section (sort keys %extra) {
    next if $section =~ /^(DESCRIPTION|ENVIRONMENT|SEE ALSO)$/;
    $man .= ".SH $section\n$extra{$section}";
}
$man .= ".SH \"SEE ALSO\"\n$extra{'SEE ALSO'}" if defined $extra{'SEE ALSO'};

# --- what the completions need -------------------------------------------------------------------

sub argument_kind {
    my ($argument) = @_;
    (my $name = $argument) =~ s/[\[\].]//g;
    return 'dir' if $name =~ /^(BACKUP|OUT|FOLDER|DIR)$/;
    return 'file' if $name =~ /^FILE$/;
    return 'command' if $name eq 'COMMAND';
    return 'none';
}

sub value_kind {
    my ($option) = @_;
    return 'selection' if defined $option->{long} && $option->{long} eq '--only' && @selections;
    return 'dir' if $option->{value} =~ /^(FOLDER|DIR|OUT|BACKUP)$/;
    return 'file' if $option->{value} =~ /^FILE$/;
    return 'none';
}

my @command_names = map { $_->{name} } @commands;
my @help_topics = (@command_names, (@selections ? ('selections') : ()));
@help_topics = grep { $_ ne 'help' } @help_topics;
my @selection_names = map { $_->{name} } @selections;

sub all_option_names {
    my ($command) = @_;
    return map { @{$_->{names}} } @{$command->{options}};
}

# --- bash -----------------------------------------------------------------------------------------

sub shell_words { return join(' ', @_); }

sub uniq {
    my %seen;
    return grep { !$seen{$_}++ } @_;
}

my $bash = "# SPDX-License-Identifier: Apache-2.0\n# bash completion for veldrane $version, generated from its help by tools/docs/gendocs.pl.\n";
$bash .= <<'EOF';
_veldrane()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands options="" arguments="" kind="" word i command="" position=0
EOF
$bash .= "    commands='" . shell_words(@command_names) . "'\n";
$bash .= "    local general_options='" . shell_words(uniq(map { @{$_->{names}} } @general_options, @common)) . "'\n";
my %value_options;
for my $command (@commands) {
    for my $option (@{$command->{options}}) {
        next if $option->{value} eq '';
        $value_options{$_} = value_kind($option) for @{$option->{names}};
    }
}
$bash .= "    local takes_value='" . shell_words(sort keys %value_options) . "'\n";
$bash .= <<'EOF';
    # The command word is the first word that is neither an option nor an option's value.
    for (( i = 1; i < COMP_CWORD; i++ )); do
        word=${COMP_WORDS[i]}
        case " $takes_value " in *" $word "*) (( i++ )); continue ;; esac
        case "$word" in -*) continue ;; esac
        if [ -z "$command" ]; then
            command=$word
        else
            (( position++ ))
        fi
    done
    case "$command" in
EOF
for my $command (@commands) {
    $bash .= "        " . $command->{name} . ")\n";
    $bash .= "            options='" . shell_words(all_option_names($command)) . "'\n";
    $bash .= "            arguments='" . shell_words(map { argument_kind($_) } @{$command->{arguments}}) . "'\n";
    $bash .= "            ;;\n";
}
$bash .= "    esac\n";
$bash .= "    case \"\$prev\" in\n";
my %by_kind;
push @{$by_kind{$value_options{$_}}}, $_ for sort keys %value_options;
for my $kind (sort keys %by_kind) {
    $bash .= "        " . join('|', @{$by_kind{$kind}}) . ")\n";
    if ($kind eq 'file') {
        $bash .= "            COMPREPLY=(\$(compgen -f -- \"\$cur\")); return ;;\n";
    } elsif ($kind eq 'dir') {
        $bash .= "            COMPREPLY=(\$(compgen -d -- \"\$cur\")); return ;;\n";
    } elsif ($kind eq 'selection') {
        $bash .= "            COMPREPLY=(\$(compgen -W '" . shell_words(@selection_names) . "' -- \"\$cur\")); return ;;\n";
    } else {
        $bash .= "            COMPREPLY=(); return ;;\n";
    }
}
$bash .= "    esac\n";
$bash .= <<'EOF';
    if [ -z "$command" ]; then
        if [[ "$cur" == -* ]]; then
            COMPREPLY=($(compgen -W "$general_options" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # The kind of the positional argument at this place; the last one repeats ("ID...").
    local kinds=($arguments)
    if [ ${#kinds[@]} -gt 0 ]; then
        if [ "$position" -lt ${#kinds[@]} ]; then
            kind=${kinds[$position]}
        else
            kind=${kinds[${#kinds[@]}-1]}
        fi
    fi
    case "$kind" in
        dir) COMPREPLY=($(compgen -d -- "$cur")) ;;
        file) COMPREPLY=($(compgen -f -- "$cur")) ;;
EOF
$bash .= "        command) COMPREPLY=(\$(compgen -W '" . shell_words(@help_topics) . "' -- \"\$cur\")) ;;\n";
$bash .= <<'EOF';
        *) COMPREPLY=() ;;
    esac
}
complete -o filenames -F _veldrane veldrane
EOF

# --- zsh ------------------------------------------------------------------------------------------

sub zsh_quote {
    my ($text) = @_;
    $text =~ s/'/'\\''/g;
    return $text;
}

sub zsh_text {
    my ($text) = @_;
    $text =~ s/([\[\]:\\])/\\$1/g;
    return zsh_quote($text);
}

sub zsh_action {
    my ($kind) = @_;
    return '_files -/' if $kind eq 'dir';
    return '_files' if $kind eq 'file';
    return '(' . join(' ', @selection_names) . ')' if $kind eq 'selection';
    return '(' . join(' ', @help_topics) . ')' if $kind eq 'command';
    return ' ';
}

my $zsh = "#compdef veldrane\n# SPDX-License-Identifier: Apache-2.0\n# zsh completion for veldrane $version, generated from its help by tools/docs/gendocs.pl.\n\n";
$zsh .= "_veldrane() {\n  local curcontext=\"\$curcontext\" state line\n  local -a commands\n  commands=(\n";
$zsh .= "    '" . zsh_quote($_->{name}) . ':' . zsh_quote($_->{summary}) . "'\n" for @commands;
$zsh .= "  )\n  _arguments -C \\\n";
for my $option (@general_options) {
    my $names = @{$option->{names}} > 1 ? '{' . join(',', @{$option->{names}}) . '}' : $option->{names}[0];
    $zsh .= "    '(- *)'$names'[" . zsh_text($option->{text}) . "]' \\\n";
}
$zsh .= "    '1: :->command' \\\n    '*:: :->arguments'\n";
$zsh .= "  case \$state in\n    command)\n      _describe -t commands 'veldrane command' commands\n      ;;\n";
$zsh .= "    arguments)\n      case \$words[1] in\n";
for my $command (@commands) {
    $zsh .= "        " . $command->{name} . ")\n          _arguments \\\n";
    for my $option (@{$command->{options}}) {
        my $text = zsh_text($option->{text});
        my $value = '';
        if ($option->{value} ne '') {
            $value = ':' . zsh_text(lc $option->{value}) . ':' . zsh_action(value_kind($option));
        }
        for my $name (@{$option->{names}}) {
            $zsh .= "            '*$name\[$text\]$value' \\\n";
        }
    }
    my $n = 0;
    for my $argument (@{$command->{arguments}}) {
        my $label = zsh_text(lc(($argument =~ s/[\[\].]//gr)));
        my $position = $argument =~ /\.\.\./ ? '*' : ++$n;
        $position .= ':' if $argument =~ /^\[/ && $position ne '*';
        $zsh .= "            '$position:$label:" . zsh_action(argument_kind($argument)) . "' \\\n";
    }
    $zsh =~ s/ \\\n$/\n/;
    $zsh .= "          ;;\n";
}
$zsh .= "      esac\n      ;;\n  esac\n}\n\n_veldrane \"\$\@\"\n";

# --- fish -----------------------------------------------------------------------------------------

sub fish_quote {
    my ($text) = @_;
    $text =~ s/\\/\\\\/g;
    $text =~ s/'/\\'/g;
    return "'$text'";
}

my $fish = "# SPDX-License-Identifier: Apache-2.0\n# fish completion for veldrane $version, generated from its help by tools/docs/gendocs.pl.\n";
$fish .= "set -l veldrane_commands " . join(' ', @command_names) . "\n";
$fish .= "complete -c veldrane -f\n";
sub fish_option {
    my ($when, $option) = @_;
    my $flags = join(' ', map { /^--(.*)/ ? "-l $1" : /^-(.*)/ ? "-s $1" : () } @{$option->{names}});
    my $value = '';
    if ($option->{value} ne '') {
        my $kind = value_kind($option);
        $value = $kind eq 'file' ? ' -r -F'
          : $kind eq 'dir' ? " -x -a '(__fish_complete_directories)'"
          : $kind eq 'selection' ? ' -x -a ' . fish_quote(join(' ', @selection_names))
          : ' -x';
    }
    return "complete -c veldrane $when $flags$value -d " . fish_quote($option->{text}) . "\n";
}

my %fish_general;
for my $option (@general_options, @common) {
    next if $fish_general{$option->{key}}++;
    $fish .= fish_option("-n \"not __fish_seen_subcommand_from \$veldrane_commands\"", $option);
}
for my $command (@commands) {
    $fish .= "complete -c veldrane -n \"not __fish_seen_subcommand_from \$veldrane_commands\" -a "
      . fish_quote($command->{name}) . " -d " . fish_quote($command->{summary}) . "\n";
}
for my $command (@commands) {
    my $when = "-n \"__fish_seen_subcommand_from $command->{name}\"";
    $fish .= fish_option($when, $_) for @{$command->{options}};
    my %kinds = map { argument_kind($_) => 1 } @{$command->{arguments}};
    $fish .= "complete -c veldrane $when -a '(__fish_complete_directories)'\n" if $kinds{dir};
    $fish .= "complete -c veldrane $when -F\n" if $kinds{file};
    $fish .= "complete -c veldrane $when -a " . fish_quote(join(' ', @help_topics)) . "\n" if $kinds{command};
}

# --- write -----------------------------------------------------------------------------------------

my %files = ('veldrane.1' => $man, 'veldrane.bash' => $bash, '_veldrane' => $zsh, 'veldrane.fish' => $fish);
for my $name (sort keys %files) {
    my $path = "$outdir/$name";
    open(my $fh, '>', "$path.tmp") or die "cannot write $path.tmp: $!\n";
    binmode($fh, ':raw');
    print $fh $files{$name};
    close($fh) or die "cannot write $path.tmp: $!\n";
    rename("$path.tmp", $path) or die "cannot rename $path.tmp: $!\n";
}
