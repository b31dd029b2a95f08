import { Check, CircleAlert, LoaderCircle } from 'lucide-react'

// Badge tint and colour, and the label's colour, per status; anything else reads as pending.
const kLooks = {
  completed: { badge: 'bg-green-100 text-[var(--color-success)]', label: 'text-[var(--color-success)]' },
  active: { badge: 'bg-blue-100 text-[var(--color-primary)]', label: 'text-[var(--color-text)]' },
  error: { badge: 'bg-red-100 text-[var(--color-danger)]', label: 'text-[var(--color-danger)]' },
  pending: { badge: 'bg-gray-100 text-[var(--color-text-muted)]', label: 'text-[var(--color-text-muted)]' },
}

function BadgeContent({ status, number }) {
  switch (status) {
    case 'completed':
      return <Check size={16} />
    case 'active':
      return <LoaderCircle size={16} className="animate-spin" />
    case 'error':
      return <CircleAlert size={16} />
    default:
      return <span className="text-xs font-semibold">{number}</span>
  }
}

// What a screen reader says for each badge, which shows its status only as an icon.
const kStatusWords = { completed: 'done', active: 'in progress', error: 'failed', pending: 'waiting' }

// The one line a screen reader announces as the run moves on: the failed step, else the step
// under way, else the last step once all are done.
function progressLine(steps) {
  const at = (status) => steps.findIndex((step) => step.status === status)
  const index = at('error') >= 0 ? at('error') : at('active')
  if (index >= 0) {
    return `Step ${index + 1} of ${steps.length}, ${steps[index].label}: ${kStatusWords[steps[index].status]}`
  }
  if (steps.length > 0 && steps.every((step) => step.status === 'completed')) {
    return `All ${steps.length} steps done`
  }
  return ''
}

// The status of step `index` while step `current` runs; a failure (errorText not null) marks
// the running step.
export function stepStatus(index, current, errorText) {
  if (errorText !== null && index === current) return 'error'
  if (index < current) return 'completed'
  return index === current ? 'active' : 'pending'
}

// The steps of a run, one row each: a status badge, the label, and a rule to the next row.
export default function StepList({ steps }) {
  return (
    <>
      <ol data-steps className="m-0 list-none space-y-3 p-0">
        {steps.map((step, index) => {
          const look = kLooks[step.status] ?? kLooks.pending
          return (
            <li key={index} data-status={step.status} className="flex items-center gap-3">
              <span
                role="img"
                aria-label={kStatusWords[step.status] ?? kStatusWords.pending}
                className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-full ${look.badge}`}
              >
                <BadgeContent status={step.status} number={index + 1} />
              </span>
              <span data-label className={`text-sm font-medium ${look.label}`}>
                {step.label}
              </span>
              {index < steps.length - 1 && <span className="h-px flex-1 bg-[var(--color-border)]" />}
            </li>
          )
        })}
      </ol>
      <p data-step-announcer role="status" className="sr-only">
        {progressLine(steps)}
      </p>
    </>
  )
}
