// The People and Approvals pages' records in the frame's registry.
import { paletteHooks } from "../../frame/paletteview";
import { registerPage } from "../../frame/pages";
import { AP, loadApprovals, loadPeople, openInvite, resetApprovals, resetPeople } from "./page";
import { ApprovalsView, PeopleView, approvalCounts, peopleEsc } from "./view";

registerPage({
  id: "people",
  reset: resetPeople,
  load: loadPeople,
  view: () => PeopleView(),
  title: "People",
  read: "people list",
  filter: 'input[data-filter="people"]',
  esc: peopleEsc,
});

registerPage({
  id: "approvals",
  reset: resetApprovals,
  load: loadApprovals,
  view: () => ApprovalsView(),
  title: "Approvals",
  read: "approval list",
  count: () => {
    if (AP.rows === undefined || AP.rows === null) return null;
    const c = approvalCounts();
    const n = c.owner + c.devices + c.admin + c.tech;
    return n > 0 ? { n, attention: true } : null;
  },
});

// The palette's Invite a person: the invite form, over whatever page is shown.
paletteHooks.commands.invite = () => void openInvite();
