# bash completion for zoahost, installed as share/bash-completion/completions/zoahost.
# Completes the commands, each command's options (as its --help lists them) and the
# values of the options that take one. Plain bash (compgen), so that it works with or
# without the bash-completion package's helpers.

_zoahost() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}

  local commands="init serve describe call interface"
  # Options that init and serve share; serve's own; describe's; call's; interface's.
  local common="--bridge --kernel-id --resource --proxy-optimization --help"
  local serve="--types --export --ref-file --block --stats-file --no-hold"
  local describe="--probe --interface --types --json --resource --cert-dir --help"
  local call="--interface --types --no-check --repeat --json-lines --timeout --quiet --bridge --kernel-id --resource --help"
  local interface="--types --json --help"

  COMPREPLY=()
  case $prev in
    --bridge)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0 ;;
    --types)
      mapfile -t COMPREPLY < <(compgen -f -X '!*.xml' -- "$cur"; compgen -d -- "$cur")
      return 0 ;;
    --ref-file|--stats-file)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0 ;;
    --resource|--cert-dir)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return 0 ;;
    --export)
      mapfile -t COMPREPLY < <(compgen -W "calc hub echo:" -- "$cur")
      [ "${#COMPREPLY[@]}" -eq 1 ] && [ "${COMPREPLY[0]}" = "echo:" ] && compopt -o nospace 2>/dev/null
      return 0 ;;
    --kernel-id|--repeat|--block|--interface|--timeout)
      return 0 ;;  # a number or a name of the user's
  esac

  # The command is the first word that is neither an option nor an option's value.
  local command= i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --bridge|--kernel-id|--resource|--types|--export|--ref-file|--block|--stats-file|--cert-dir|--interface|--repeat|--timeout)
        ((i++)) ;;
      -*) ;;
      *) command=$word; break ;;
    esac
  done

  local options
  case $command in
    "") options="$common $serve --version" ;;  # options may come before the command
    init) options="$common" ;;
    serve) options="$common $serve" ;;
    describe) options="$describe" ;;
    call) options="$call" ;;
    interface) options="$interface" ;;
    *) options="--help" ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [ -z "$command" ]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
  elif [ "$command" = describe ] || [ "$command" = call ]; then
    # A reference text is given as a file that holds one (serve --ref-file writes one).
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  return 0
}

complete -F _zoahost zoahost
