import { describe, expect, it } from 'vitest'
import { detectProvider, providerDisplayName } from './ConnectPage.jsx'

describe('detectProvider', () => {
  const kCases = [
    ['ada@gmail.com', 'gmail'],
    ['Ada@GoogleMail.COM', 'gmail'],
    ['ada@outlook.com', 'outlook'],
    ['ada@HOTMAIL.com', 'outlook'],
    ['ada@live.com', 'outlook'],
    ['ada@msn.com', 'outlook'],
    // Only the whole domain after the at sign counts.
    ['ada@mail.gmail.com', null],
    ['ada@gmail.com.example', null],
    ['adagmail.com', null],
    ['ada@notgmail.com', null],
    ['ada@outlook.co.uk', null],
    ['ada@company.example', null],
    ['', null],
  ]
  it.each(kCases)('%s gives %s', (address, provider) => {
    expect(detectProvider(address)).toBe(provider)
  })
})

describe('providerDisplayName', () => {
  it('names Gmail, and every other word Outlook', () => {
    expect(['gmail', 'outlook', 'other'].map(providerDisplayName)).toEqual(['Gmail', 'Outlook', 'Outlook'])
  })
})
