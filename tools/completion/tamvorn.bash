# Bash completion for tamvorn: the subcommands, each one's options, and file
# names where a file goes. Options given before the subcommand (--help,
# --version, --no-progress) are accepted after it as well.

_tamvorn_options() {
  local common="-h --help --version --no-progress"
  case $1 in
    sum) echo "$common -j --jobs --tag -z --zero" ;;
    check) echo "$common -c --check -j --jobs --ignore-missing -q --quiet --status -w --warn -z --zero" ;;
    mv) echo "$common --overwrite" ;;
    *) echo "$common" ;;
  esac
}

# What the word at COMP_CWORD is: an option, the value of -j, a file, a CRC,
# or past the last argument.
_tamvorn() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local subcommand="" manifests=0 positionals=0 options_end=0 value_of_jobs=0
  local i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((value_of_jobs)); then
      # --jobs=N arrives as three words: --jobs, =, N.
      [[ $word == = ]] || value_of_jobs=0
      continue
    fi
    if [[ -z $subcommand ]]; then
      case $word in
        sum | check | mv) subcommand=$word ;;
      esac
      continue
    fi
    if ((!options_end)) && [[ $word == -* && $word != - ]]; then
      case $word in
        --) options_end=1 ;;
        -j | --jobs) value_of_jobs=1 ;;
        -c | --check) manifests=1 ;;
        -[!-]*c*) manifests=1 ;;
      esac
      continue
    fi
    ((positionals++))
  done

  COMPREPLY=()
  ((value_of_jobs)) && return 0
  if [[ -z $subcommand ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$(_tamvorn_options)" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "sum check mv" -- "$cur")
    fi
    return 0
  fi
  if ((!options_end)) && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_tamvorn_options "$subcommand")" -- "$cur")
    return 0
  fi
  # check FILE CRC takes a CRC second, and nothing after it; mv takes two
  # paths.
  if [[ $subcommand == check ]] && ((!manifests && positionals >= 1)); then
    return 0
  fi
  if [[ $subcommand == mv ]] && ((positionals >= 2)); then
    return 0
  fi
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  return 0
}

complete -F _tamvorn tamvorn
