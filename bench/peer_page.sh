# Sourced by the start-up and idle benchmarks: the bare engine's copy of the agent's page.
#
# The browser's page gets a stand-in for the agent's bridge that answers the page's start-up and
# status-poll commands as a signed-out agent with no model server does, so both windows settle on the
# same screen (the sign-in screen, the status light off, the 30 s poll running). Without it the page
# reports the missing back end and keeps retrying under a spinner, which is not the idle page.
stand_in='<script>(()=>{const answers={initialize_agent:true,get_auth_session:null,check_ollama:{online:false,installed:true}};window.ombrelith={invoke:(name)=>Promise.resolve(name in answers?answers[name]:null),listen:()=>()=>{}};})();</script>'
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser

# peer_site DIST SITE [EXTRA_HEAD]: the built page from DIST copied into SITE, with the stand-in (and
# EXTRA_HEAD) first in its <head>.
peer_site() {
  mkdir -p "$2"
  cp -r "$1/." "$2/"
  sed -i "s|<head>|<head>$stand_in${3:-}|" "$2/index.html"
}

# engine_processes PID: "WEB NET", the pids of the program's WebKit web and network processes, 0 for
# one that is missing.
engine_processes() {
  local web=0 net=0 child
  for child in $(pgrep -P "$1" || true); do
    case "$(basename "$(readlink "/proc/$child/exe" 2>/dev/null)")" in
      WebKitWebProcess) web=$child ;;
      WebKitNetworkProcess) net=$child ;;
    esac
  done
  echo "$web $net"
}
