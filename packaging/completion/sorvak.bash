# bash completion for sorvak and vn_repo_mgr                       -*- shell-script -*-
# Options hidden from --help are left out here too: an operator who needs one types it.

_sorvak_words() {
  # Fills COMPREPLY with the words of $1 that start with the word being completed.
  local IFS=$' \t\n'
  COMPREPLY=($(compgen -W "$1" -- "${COMP_WORDS[COMP_CWORD]}"))
}

_sorvak_files() {
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "${COMP_WORDS[COMP_CWORD]}"))
}

_sorvak_yaml_files() {
  local IFS=$'\n' cur="${COMP_WORDS[COMP_CWORD]}"
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.y*ml' -- "$cur"))
}

# Completes the value of an option shared by both commands; returns 1 when $1 takes no value
# known here.
_sorvak_client_value() {
  case "$1" in
    --loglevel) _sorvak_words "DEBUG INFO WARNING ERROR CRITICAL" ;;
    --logformat) _sorvak_words "default json ecs" ;;
    --config) _sorvak_yaml_files ;;
    --logfile | --ca_certs | --client_cert | --client_key | --metrics-file) _sorvak_files ;;
    --hosts | --cloud_id | --api_token | --id | --api_key | --username | --password | \
      --request_timeout | --blacklist) COMPREPLY=() ;;
    *) return 1 ;;
  esac
  return 0
}

_sorvak_client_options="--config --hosts --cloud_id --api_token --id --api_key --username
  --password --request_timeout --verify_certs --no-verify_certs --ca_certs --client_cert
  --client_key --loglevel --logfile --logformat"

_sorvak() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev=""
  ((COMP_CWORD > 0)) && prev="${COMP_WORDS[COMP_CWORD - 1]}"
  COMPREPLY=()
  case "$prev" in
    --rehearse | --plan-json | --simulator) _sorvak_files; return 0 ;;
    --now) COMPREPLY=(); return 0 ;;  # a timestamp such as 2024-02-01T00:00:00Z
    --max-selected) COMPREPLY=(); return 0 ;;  # a whole number
    --explain-format) _sorvak_words "text json"; return 0 ;;
  esac
  if [[ "$prev" == --validate ]]; then
    _sorvak_yaml_files
    return 0
  fi
  _sorvak_client_value "$prev" && return 0
  if [[ "$cur" == -* ]]; then
    _sorvak_words "-h --help -v --version --dry-run $_sorvak_client_options --blacklist
      --metrics-file --print-config --print-schema --validate --rehearse --plan-json --simulator --now
      --max-selected --explain --explain-format --explain-all"
    return 0
  fi
  _sorvak_yaml_files
}

_vn_repo_mgr_kind_options() {
  local common="--name --chunk_size --compress --no-compress --max_restore_rate --verify -h --help"
  case "$1" in
    azure) echo "$common --client --container --base_path --max_snapshot_rate --readonly --location_mode" ;;
    gcs) echo "$common --bucket --client --base_path --max_snapshot_rate --readonly" ;;
    s3) echo "$common --bucket --client --base_path --max_snapshot_rate --readonly
      --server_side_encryption --buffer_size --canned_acl --storage_class" ;;
    fs) echo "$common --location --max_snapshots --max_snapshot_rate --readonly" ;;
    url) echo "$common --http_max_retries --http_socket_timeout --max_snapshots --shared_filesystem_url" ;;
    source) echo "$common --delegate_type --location --max_snapshots --max_snapshot_rate --readonly" ;;
  esac
}

_vn_repo_mgr() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev=""
  ((COMP_CWORD > 0)) && prev="${COMP_WORDS[COMP_CWORD - 1]}"
  COMPREPLY=()
  # The subcommand and, under create, the repository kind typed so far.
  local command="" kind="" i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    if [[ -z "$command" ]]; then
      case "$word" in
        create | show | delete | info | show-all-options) command="$word" ;;
      esac
    elif [[ "$command" == create && -z "$kind" ]]; then
      case "$word" in
        azure | gcs | s3 | fs | url | source) kind="$word" ;;
      esac
    fi
  done

  case "$prev" in
    --canned_acl)
      _sorvak_words "private public-read public-read-write authenticated-read log-delivery-write
        bucket-owner-read bucket-owner-full-control"
      return 0 ;;
    --storage_class)
      _sorvak_words "standard reduced_redundancy standard_ia onezone_ia intelligent_tiering"
      return 0 ;;
    --location_mode) _sorvak_words "primary_only secondary_only"; return 0 ;;
    --delegate_type) _sorvak_words "azure gcs s3 fs"; return 0 ;;
  esac
  if [[ -z "$command" ]]; then
    _sorvak_client_value "$prev" && return 0
    if [[ "$cur" == -* ]]; then
      _sorvak_words "-h --help -v --version --dry-run $_sorvak_client_options"
    else
      _sorvak_words "create show delete info show-all-options"
    fi
    return 0
  fi
  case "$command" in
    create)
      if [[ -z "$kind" ]]; then
        if [[ "$cur" == -* ]]; then _sorvak_words "-h --help"; else _sorvak_words "azure gcs s3 fs url source"; fi
      elif [[ "$cur" == -* ]]; then
        _sorvak_words "$(_vn_repo_mgr_kind_options "$kind")"
      fi ;;
    delete) [[ "$cur" == -* ]] && _sorvak_words "-h --help --name --yes" ;;
    *) [[ "$cur" == -* ]] && _sorvak_words "-h --help" ;;
  esac
  return 0
}

complete -F _sorvak sorvak
complete -F _vn_repo_mgr vn_repo_mgr
