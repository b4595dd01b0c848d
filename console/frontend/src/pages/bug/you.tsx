// The You page's band with its Report a bug lever, drawn while the full page isn't here.
import { goPage } from "../../frame/shell";

export function YouBand() {
  return (
    <div class="page-body you" data-you>
      <div class="lever-band">
        <span class="lever-label">You</span>
        <div class="levers">
          <orvane-button kind="outline" data-you-bug onClick={() => goPage("bug")}>
            Report a bug
          </orvane-button>
        </div>
      </div>
    </div>
  );
}
