import { useState } from 'react'
import { useNavigate } from 'react-router'
import { useAppProgress } from '../state/AppProgressProvider.jsx'
import { cloudApi } from '../cloud/api.js'
import { kPrimaryButton } from '../components/buttons.js'

// The currency and the rate share a row, so their widths are set there.
const kControlLook =
  'rounded-lg border border-[var(--color-border)] bg-[var(--color-bg)] px-3 py-2 text-sm ' +
  'focus:border-[var(--color-primary)] focus:outline-none focus:ring-2 focus:ring-[var(--color-primary)]'
const kControl = `w-full ${kControlLook}`

const kCurrencies = [
  ['USD', 'USD ($)'],
  ['EUR', 'EUR'],
  ['GBP', 'GBP'],
]

// The controls' texts as the page opens: the saved profile, or blanks and "USD".
function initialFields(profile) {
  const text = (value) => (typeof value === 'string' ? value : '')
  const rate = profile?.ratePerQuery
  return {
    name: text(profile?.name),
    email: text(profile?.email),
    role: text(profile?.role),
    industry: text(profile?.industry),
    description: text(profile?.description),
    rate: typeof rate === 'number' ? String(rate) : '',
    currency: text(profile?.currency) || 'USD',
  }
}

// The saved profile: trimmed texts, blanks left out, and a currency only beside a rate above 0.
function profileFromFields(fields) {
  const profile = { name: fields.name.trim(), email: fields.email.trim() }
  for (const key of ['role', 'industry', 'description']) {
    const value = fields[key].trim()
    if (value !== '') profile[key] = value
  }
  const rate = Number.parseFloat(fields.rate)
  if (Number.isFinite(rate) && rate > 0) {
    profile.ratePerQuery = rate
    profile.currency = fields.currency
  }
  return profile
}

// The service's form of the same profile, keys in the service's order; absent ones left out.
function cloudProfile(profile) {
  const body = { email: profile.email, name: profile.name }
  if (profile.role !== undefined) body.role = profile.role
  if (profile.industry !== undefined) body.industry = profile.industry
  if (profile.description !== undefined) body.description = profile.description
  if (profile.ratePerQuery !== undefined) {
    body.rate_per_query = profile.ratePerQuery
    body.currency = profile.currency
  }
  return body
}

function Field({ id, label, required = false, children }) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-sm font-medium">
        {label}
        {/* The field itself says it is required; the mark is for the eye. */}
        {required && (
          <span aria-hidden="true" className="ml-0.5 text-[var(--color-danger)]">
            *
          </span>
        )}
      </label>
      {children}
    </div>
  )
}

export default function ProfilePage() {
  const { profile, setProfile } = useAppProgress()
  const navigate = useNavigate()
  // Filled once from the profile as the page opens; later changes of the profile don't refill.
  const [fields, setFields] = useState(() => initialFields(profile))
  const complete = fields.name.trim() !== '' && fields.email.trim() !== ''

  const bind = (key) => ({
    id: `profile-${key}`,
    value: fields[key],
    onChange: (event) => {
      const value = event.target.value
      setFields((current) => ({ ...current, [key]: value }))
    },
  })

  const submit = (event) => {
    event.preventDefault()
    if (!complete) return
    const saved = profileFromFields(fields)
    setProfile(saved)
    // The processing page sends the profile again before its upload, so a failure here only
    // loses an early copy: it is dropped unseen and the page goes on without waiting.
    Promise.resolve()
      .then(() => cloudApi.upsertProfile(cloudProfile(saved)))
      .catch(() => {})
    navigate('/connect')
  }

  return (
    <div className="card mx-auto max-w-xl">
      <h2 className="m-0 text-xl font-semibold">Tell us about yourself</h2>
      <p className="mt-1 mb-6 text-sm text-[var(--color-text-muted)]">
        This information is stored locally and included with your Knowledge Kelvane.
      </p>
      <form className="flex flex-col gap-4" onSubmit={submit}>
        <Field id="profile-name" label="Name" required>
          <input type="text" placeholder="Your full name" aria-required="true" className={kControl} {...bind('name')} />
        </Field>
        <Field id="profile-email" label="Email" required>
          <input type="email" placeholder="you@company.com" aria-required="true" className={kControl} {...bind('email')} />
        </Field>
        <Field id="profile-role" label="Role">
          <input type="text" placeholder="e.g. Software Engineer, Product Manager" className={kControl} {...bind('role')} />
        </Field>
        <Field id="profile-industry" label="Industry">
          <input type="text" placeholder="e.g. Technology, Finance, Healthcare" className={kControl} {...bind('industry')} />
        </Field>
        <Field id="profile-description" label="Description">
          <textarea
            rows={3}
            placeholder="Brief description of your professional background..."
            className={`${kControl} resize-none`}
            {...bind('description')}
          />
        </Field>
        <Field id="profile-rate" label="Rate per query">
          <p className="m-0 text-xs text-[var(--color-text-muted)]">
            How much should you earn each time your Knowledge Kelvane is consulted?
          </p>
          <div className="flex gap-2">
            <select aria-label="Currency" className={`${kControlLook} w-auto`} {...bind('currency')}>
              {kCurrencies.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
            <input type="number" min="0" step="0.01" placeholder="0.00" className={`${kControlLook} min-w-0 flex-1`} {...bind('rate')} />
          </div>
        </Field>
        <button
          type="submit"
          disabled={!complete}
          className={`${kPrimaryButton} w-full py-2.5`}
        >
          Update
        </button>
      </form>
    </div>
  )
}
