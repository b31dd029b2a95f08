import { useNavigate } from 'react-router'
import { Mail, Sparkles } from 'lucide-react'
import { kPrimaryButton } from '../components/buttons.js'

export default function ImprovePage() {
  const navigate = useNavigate()
  return (
    <div className="flex justify-center py-12">
      <section className="card flex max-w-lg flex-col items-center gap-4 text-center">
        <Sparkles size={48} className="text-[var(--color-primary)]" />
        <h2 className="m-0 text-xl font-semibold">Coming Soon</h2>
        <p className="m-0 text-sm text-[var(--color-text-muted)]">
          In a future update, you&apos;ll be able to improve your kelvane&apos;s accuracy through scenario-based
          questioning. The system will present edge cases and ambiguous situations to refine your kelvane&apos;s
          decision-making and communication style.
        </p>
        <p className="m-0 text-sm text-[var(--color-text-muted)]">
          For now, you can connect additional email accounts to add more data to your kelvane.
        </p>
        <button
          type="button"
          onClick={() => navigate('/connect')}
          className={`${kPrimaryButton} flex items-center gap-2 px-4 py-2`}
        >
          <Mail size={16} />
          Connect More Email
        </button>
      </section>
    </div>
  )
}
