// The band under the title bar while this computer's admin device waits for an Admin's approval.
import { Tip } from "../frame/parts";
import { orgName } from "../frame/pages";
import { G } from "./state";
import { waitBand } from "./wait";

export function ApprovalBand() {
  const w = G.wait;
  if (!w) return null;
  const b = waitBand(w, orgName());
  return (
    <div class="band band-wait" role="status" data-approval-wait>
      <span>{b.line}</span>
      <Tip text={b.tip} />
    </div>
  );
}
